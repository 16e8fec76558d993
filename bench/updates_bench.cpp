// Verification time of a 100 MiB update package: our minisign check (prehashed "ED" and
// legacy "Ed"), and Debian's minisign tool on the same file as the baseline.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/base64.h"
#include "updates/minisign.h"

extern char** environ;

namespace {

constexpr std::size_t kSize = 100u << 20;

// One key pair, one package and its two signatures serve all three benchmarks. The file on disk
// holds the same bytes as the vector, so library and tool check the same data.
struct Package {
  std::vector<std::uint8_t> bytes;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  std::uint8_t key_id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::string pubkey_line;  // Base64 of "Ed" + key id + key
  std::string pubkey_file_b64;
  std::string sig_ed_file, sig_legacy_file;  // signature files' text
  std::filesystem::path dir;

  // The order matters: libsodium first, then the bytes and the keys, because signature_file reads
  // bytes, key_id and sk.
  Package() {
    if (sodium_init() < 0) std::abort();
    bytes.resize(kSize);
    // The first seed byte is 42 and the rest are zero, so the package is the same in every run,
    // while the key pair is drawn afresh.
    unsigned char seed[randombytes_SEEDBYTES] = {42};
    randombytes_buf_deterministic(bytes.data(), bytes.size(), seed);
    crypto_sign_keypair(pk, sk);
    // 2 + 8 + 32 = 42 bytes, so the line is 56 Base64 characters without padding.
    std::vector<std::uint8_t> key{'E', 'd'};
    key.insert(key.end(), key_id, key_id + 8);
    key.insert(key.end(), pk, pk + 32);
    pubkey_line = murvo::base64_encode(key);
    std::string pub_file = "untrusted comment: bench key\n" + pubkey_line + "\n";
    // The library takes the whole two-line file encoded once more, while the tool's -P option
    // takes the inner line alone.
    pubkey_file_b64 = murvo::base64_encode(std::vector<std::uint8_t>(pub_file.begin(), pub_file.end()));
    sig_ed_file = signature_file(true);
    sig_legacy_file = signature_file(false);

    char tmpl[] = "/tmp/murvo-upd-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    std::ofstream(dir / "package", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // minisign looks for the signature under this name beside the package, so the tool's run
    // verifies the prehashed form.
    std::ofstream(dir / "package.minisig", std::ios::binary) << sig_ed_file;
  }
  ~Package() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::string signature_file(bool prehashed) const {
    unsigned char sig[64];
    if (prehashed) {
      unsigned char digest[64];
      // Prehashed mode signs a 64-byte BLAKE2b digest; the legacy branch signs the whole package.
      crypto_generichash(digest, 64, bytes.data(), bytes.size(), nullptr, 0);
      crypto_sign_detached(sig, nullptr, digest, 64, sk);
    } else {
      crypto_sign_detached(sig, nullptr, bytes.data(), bytes.size(), sk);
    }
    // Algorithm, key id and signature make 74 bytes, or 100 characters once encoded. The key id
    // must equal the one in the public key line.
    std::vector<std::uint8_t> line{'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
    line.insert(line.end(), key_id, key_id + 8);
    line.insert(line.end(), sig, sig + 64);
    std::string comment = "timestamp:1700000000\tfile:package";
    // The second signature covers the first one followed by the comment text, which ties the
    // comment to this package: changing either breaks it.
    std::vector<std::uint8_t> global_in(sig, sig + 64);
    global_in.insert(global_in.end(), comment.begin(), comment.end());
    unsigned char global[64];
    crypto_sign_detached(global, nullptr, global_in.data(), global_in.size(), sk);
    return "untrusted comment: signature\n" + murvo::base64_encode(line) + "\ntrusted comment: " + comment + "\n" +
           murvo::base64_encode(std::vector<std::uint8_t>(global, global + 64)) + "\n";
  }
  static std::string b64(const std::string& s) {
    return murvo::base64_encode(std::vector<std::uint8_t>(s.begin(), s.end()));
  }
};

Package& package() {
  static Package p;
  return p;
}

void verify(benchmark::State& state, bool prehashed) {
  Package& p = package();
  std::string sig = Package::b64(prehashed ? p.sig_ed_file : p.sig_legacy_file);
  for (auto _ : state) {
    auto ok = murvo::verify_minisign(p.pubkey_file_b64, sig, p.bytes);
    if (!ok) state.SkipWithError(ok.error().c_str());
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_VerifyPrehashed100MiB(benchmark::State& state) { verify(state, true); }
void BM_VerifyLegacy100MiB(benchmark::State& state) { verify(state, false); }

// Baseline: `minisign -V` on the same package (file in the page cache; includes process start).
void BM_MinisignTool100MiB(benchmark::State& state) {
  Package& p = package();
  std::string file = (p.dir / "package").string();
  std::vector<std::string> args = {"minisign", "-V", "-q", "-P", p.pubkey_line, "-m", file};
  // These pointers lead into the strings of args, so args must stay unchanged until the last
  // spawn; the null entry ends the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    // The result is an error number. No child exists on failure, so the loop ends before waitpid.
    if (posix_spawnp(&pid, "minisign", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("minisign not found");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WEXITSTATUS has a meaning only after a normal exit, so a tool killed by a signal is caught
    // by the first test.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("minisign refused the package");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// Real time is used since the tool works in a child process, whose CPU time is not charged to this
// one; sharing the clock keeps the three comparable.
BENCHMARK(BM_VerifyPrehashed100MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VerifyLegacy100MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MinisignTool100MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

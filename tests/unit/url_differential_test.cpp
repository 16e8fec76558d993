// The native URL parser against Node's URL (the browsers' parser) on a generated corpus.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/url.h"

namespace murvo {
namespace {

std::string node_port(const Url& url) { return url.port ? std::to_string(*url.port) : std::string(); }

// Node's parser (ada) departs from the standard in the paths of file and non-special URLs
// ("foo://h/.." keeps no "/", "file://h/o:443/.." takes "o:443" for a drive letter), so for those
// schemes only the parts before the path are compared. Backend URLs are http or https.
bool compare_path(std::string_view protocol) {
  return protocol == "http:" || protocol == "https:" || protocol == "ws:" || protocol == "wss:" || protocol == "ftp:";
}

TEST(UrlDifferential, AgreesWithNodeOnTheGeneratedCorpus) {
  const std::string command = "node " MURVO_SOURCE_DIR "/tests/suites/url_corpus.mjs 20000 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe) << "could not start node";
  std::string text;
  char chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0;) text.append(chunk, n);
  ASSERT_FALSE(text.empty()) << "node produced no corpus";

  std::size_t rows = 0, mismatches = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const auto row = nlohmann::json::parse(text.substr(start, end - start));
    start = end + 1;
    ++rows;
    const std::string input = row.at("input");
    std::optional<Url> base;
    if (row.contains("base")) {
      base = parse_url(row.at("base").get<std::string>());
      ASSERT_TRUE(base) << row.dump();
    }
    const auto url = parse_url(input, base ? &*base : nullptr);
    std::string ours;
    if (url) {
      ours = nlohmann::json{{"href", compare_path(url->scheme + ":") ? url->href() : std::string("-")},
                            {"protocol", url->scheme + ":"},
                            {"hostname", url->host.value_or("")},
                            {"port", node_port(*url)},
                            {"username", url->username},
                            {"password", url->password}}
                 .dump();
    }
    std::string theirs;
    if (row.at("ok").get<bool>()) {
      const std::string protocol = row.at("protocol");
      theirs = nlohmann::json{{"href", compare_path(protocol) ? row.at("href").get<std::string>() : std::string("-")},
                              {"protocol", protocol},
                              {"hostname", row.at("hostname")}, {"port", row.at("port")},
                              {"username", row.at("username")}, {"password", row.at("password")}}
                   .dump();
    }
    if (ours != theirs && ++mismatches <= 40) {
      ADD_FAILURE() << "input " << nlohmann::json(input).dump() << (base ? " base " + base->href() : "")
                    << "\n  node:   " << (theirs.empty() ? "failure" : theirs)
                    << "\n  native: " << (ours.empty() ? "failure" : ours);
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << rows << " rows";
  EXPECT_GT(rows, 10000u);
}

}  // namespace
}  // namespace murvo

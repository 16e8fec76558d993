#pragma once
// Written by context/generate.mjs at build time.
#include <cstddef>

namespace murvo::generated {

struct AssetRecord {
  const char* key;
  std::size_t offset;  // into blob()
  std::size_t size;    // Brotli-compressed bytes
};

extern const char* const kContextJson;
extern const AssetRecord kAssets[];
extern const std::size_t kAssetCount;
const unsigned char* blob();

}  // namespace murvo::generated

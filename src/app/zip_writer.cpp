#include "app/zip_writer.hpp"

#include <limits>

#include <zlib.h>

namespace pelira {

namespace {

constexpr std::uint16_t kVersionNeeded = 20;  // deflate
constexpr std::uint16_t kUtf8Names = 1u << 11;
constexpr std::uint16_t kDeflate = 8;
// 1980-01-01 00:00, the format's earliest: the bundle's own name carries the time.
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

Result<std::string> rawDeflate(const std::string& bytes) {
  z_stream stream{};
  // Negative window bits: raw deflate, as zip stores it.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return fail("zip: deflate init failed");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  const auto written = stream.total_out;
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) return fail("zip: deflate failed");
  out.resize(written);
  return out;
}

}  // namespace

Result<std::string> makeZip(const std::vector<ZipEntry>& entries) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (entries.size() >= 0xffff) return fail("zip: too many entries");
  std::string out;
  std::string directory;
  for (const ZipEntry& entry : entries) {
    if (entry.bytes.size() >= kMax || entry.name.size() >= 0xffff) {
      return failf("zip: {} is too large", entry.name);
    }
    auto packed = rawDeflate(entry.bytes);
    if (!packed) return std::unexpected(packed.error());
    const auto crc =
        static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(entry.bytes.data()),
                                         static_cast<uInt>(entry.bytes.size())));
    const auto offset = static_cast<std::uint32_t>(out.size());
    if (out.size() + packed->size() >= kMax) return fail("zip: archive too large");

    put32(out, 0x04034b50);
    put16(out, kVersionNeeded);
    put16(out, kUtf8Names);
    put16(out, kDeflate);
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(packed->size()));
    put32(out, static_cast<std::uint32_t>(entry.bytes.size()));
    put16(out, static_cast<std::uint16_t>(entry.name.size()));
    put16(out, 0);
    out += entry.name;
    out += *packed;

    put32(directory, 0x02014b50);
    put16(directory, kVersionNeeded);
    put16(directory, kVersionNeeded);
    put16(directory, kUtf8Names);
    put16(directory, kDeflate);
    put16(directory, kDosTime);
    put16(directory, kDosDate);
    put32(directory, crc);
    put32(directory, static_cast<std::uint32_t>(packed->size()));
    put32(directory, static_cast<std::uint32_t>(entry.bytes.size()));
    put16(directory, static_cast<std::uint16_t>(entry.name.size()));
    put16(directory, 0);  // extra
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, offset);
    directory += entry.name;
  }
  const auto directoryOffset = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directoryOffset);
  put16(out, 0);
  return out;
}

}  // namespace pelira

/*
 * Logs how far each part of an image has got as lines of text, and replays them when the image is
 * taken up again. The first line names the image, so a log of another image is refused whole; each
 * later line updates one of two maps, where a newer count replaces the older. Opening replays the
 * old log and then appends to it, or truncates the file and writes a new header. Appends from
 * several threads pass one mutex and leave unbuffered, each as a whole line.
 */
#include "pipeline/image_journal.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>

#include <fmt/format.h>

#include "platform/guarded_files.hpp"
#include "platform/md5_digest.hpp"
#include "support/text.hpp"

namespace pelira {

namespace {

constexpr std::string_view kHeader = "pelira image journal 1 ";

// The whole text must be a decimal number: "", "-1", "12x" and a value past 64 bits all give
// nullopt.
std::optional<std::uint64_t> numberOf(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Ends every record: one that a kill cut short lacks it, whatever follows it later.
constexpr std::string_view kRecordEnd = " ;";

// One record: "w <part> <bytes> ;" or "v <part> <size> ;".
void applyRecord(std::string_view line, ImageJournalState& state) {
  // The blank line that open() adds when it continues a journal stops here too.
  if (!line.ends_with(kRecordEnd)) return;
  line.remove_suffix(kRecordEnd.size());
  // Without its end mark the shortest record is "w 0 0", five characters.
  if (line.size() < 5 || line[1] != ' ') return;
  const char kind = line[0];
  line.remove_prefix(2);
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return;
  const auto part = numberOf(line.substr(0, space));
  const auto bytes = numberOf(line.substr(space + 1));
  if (!part || !bytes) return;
  // Once verified, a part stays so: "w 3 100", "v 3 900", "w 3 50" leaves verified[3] = 900 and no
  // written[3]. Before that the last count wins, so "w 3 0" after a restart undoes "w 3 100".
  if (kind == 'v') {
    state.verified[*part] = *bytes;
    state.written.erase(*part);
  } else if (kind == 'w' && !state.verified.contains(*part)) {
    state.written[*part] = *bytes;
  }
}

}  // namespace

// The order of the parts counts as well, since records name a part by its index alone. If no
// digest can be had, the text itself is the identity; it holds line feeds, which no single line
// read back can equal, so such a journal is started empty at each open.
std::string imageIdentity(const ImageManifest& manifest) {
  std::string text = toLowerAscii(manifest.Main.MD5) + "\n";
  for (const auto& part : manifest.Parts) text += part.Name + " " + toLowerAscii(part.MD5) + "\n";
  auto md5 = md5Hex(std::as_bytes(std::span(text.data(), text.size())));
  return md5 ? *md5 : text;
}

std::optional<ImageJournalState> readImageJournal(const std::string& path,
                                                  const std::string& identity) {
  auto opened = openGuardedFile(path, "rb");
  if (!opened) return std::nullopt;
  std::string text;
  char buffer[16 * 1024];
  std::size_t n = 0;
  ImageJournalState state;
  bool headerSeen = false;
  // Line by line, so a long journal never sits in memory whole.
  auto takeLine = [&](std::string_view line) {
    if (!headerSeen) {
      headerSeen = true;
      return line == std::string(kHeader) + identity;
    }
    applyRecord(line, state);
    return true;
  };
  while ((n = std::fread(buffer, 1, sizeof buffer, opened->get())) > 0) {
    text.append(buffer, n);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      if (!takeLine(std::string_view(text).substr(start, end - start))) return std::nullopt;
    }
    // Only the unfinished line is carried into the next read. A tail still without a line feed at
    // the end of the file is dropped.
    text.erase(0, start);
    // A line this long is no record of ours.
    if (text.size() > 4096) return std::nullopt;
  }
  // An empty file has no header and counts as no journal, so open() starts it anew.
  if (std::ferror(opened->get()) || !headerSeen) return std::nullopt;
  return state;
}

Result<ImageJournal> ImageJournal::open(const std::string& path, const std::string& identity) {
  ImageJournal journal(path, identity);
  if (auto kept = readImageJournal(path, identity)) {
    auto opened = openGuardedFile(path, "ab");
    if (!opened) return std::unexpected(opened.error());
    journal.file_ = std::move(*opened);
    std::setvbuf(journal.file_.get(), nullptr, _IONBF, 0);
    journal.kept_ = std::move(*kept);
    // A record cut short would run into the next one: end its line.
    if (auto ended = journal.append("\n"); !ended) return std::unexpected(ended.error());
    return journal;
  }
  if (auto fresh = journal.restart(); !fresh) return std::unexpected(fresh.error());
  return journal;
}

// Holds the lock throughout, so no record can land between the truncation and the header. If the
// file cannot be opened, file_ stays null and later appends fail.
Status ImageJournal::restart() {
  std::lock_guard lock(mu_);
  kept_ = {};
  file_.reset();
  auto opened = openGuardedFile(path_, "wb");
  if (!opened) return std::unexpected(opened.error());
  file_ = std::move(*opened);
  // Unbuffered: each record reaches the system in one write, whole.
  std::setvbuf(file_.get(), nullptr, _IONBF, 0);
  const std::string header = std::string(kHeader) + identity_ + "\n";
  if (std::fwrite(header.data(), 1, header.size(), file_.get()) != header.size()) {
    return failf("write {}: {}", path_, systemErrorText(errno));
  }
  return {};
}

// The count runs from the part's start and is no increment, so a lost record costs progress but
// does not falsify the next one.
Status ImageJournal::recordWritten(std::size_t part, std::uint64_t bytes) {
  return append(fmt::format("w {} {}{}\n", part, bytes, kRecordEnd));
}

Status ImageJournal::recordVerified(std::size_t part, std::uint64_t size) {
  return append(fmt::format("v {} {}{}\n", part, size, kRecordEnd));
}

Status ImageJournal::append(const std::string& record) {
  std::lock_guard lock(mu_);
  if (!file_ || std::fwrite(record.data(), 1, record.size(), file_.get()) != record.size()) {
    return failf("write {}: {}", path_, systemErrorText(errno));
  }
  return {};
}

}  // namespace pelira

// createmedium disk --filename F --size MB [--format F] [--variant V]
// closemedium disk <uuid|path> [--delete]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "arg_parser.hpp"
#include "commands.hpp"
#include "registry.hpp"
#include "settings_file.hpp"
#include "support/text.hpp"

namespace vboxsim {

namespace {

// Creates and closes disk images, keeping the image file on disk and the entry in
// ctx.state().media in step. Creation validates every option first, then refuses a location that
// is already registered, then writes the file, and registers the medium last. Closing looks the
// medium up, refuses while a machine still uses it, and drops the entry, removing the file too
// when asked. These spellings are the canonical format names that later comparisons rely on.
constexpr std::array<std::string_view, 3> kFormats = {"VDI", "VMDK", "VHD"};

// Any dot in the file name counts as an extension, so "disk.v2" is kept as it is while "disk"
// later gets a suffix that matches its format.
bool hasExtension(std::string_view shown) {
  auto name = shownFileName(shown);
  return name.find('.') != std::string::npos;
}

// A VDI starts with this banner; other formats get a zeroed header.
pelira::Status createImageFile(const std::filesystem::path& path, const std::string& format,
                               std::int64_t bytes) {
  // O_EXCL makes an existing file fail with EEXIST instead of being overwritten, even when the
  // registry knows nothing about it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    switch (errno) {
      case EEXIST:
        return pelira::fail("VERR_ALREADY_EXISTS");
      case EACCES:
      case EPERM:
        return pelira::fail("VERR_ACCESS_DENIED");
      case ENOENT:
      case ENOTDIR:
        return pelira::fail("VERR_PATH_NOT_FOUND");
      default:
        return pelira::fail("VERR_GENERAL_FAILURE");
    }
  }
  // The last branch stands for VHD, because runCreateMedium has already reduced the format to one
  // of the kFormats spellings.
  std::string header = format == "VDI"    ? "<<< Oracle VM VirtualBox Disk Image >>>\n"
                       : format == "VMDK" ? "KDMV"
                                          : "conectix";
  bool ok = ::write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size());
  // Sparse: the logical size without the blocks.
  ok = ok && ::ftruncate(fd, static_cast<off_t>(std::max<std::int64_t>(bytes, header.size()))) == 0;
  ::close(fd);
  // Checked after the close so that the descriptor is released on both outcomes. A short write and
  // a failed resize end in the same error.
  if (!ok) return pelira::failf("VERR_DISK_FULL");
  return {};
}

}  // namespace

// Syntax problems return before anything is touched. After that, the two possible failures print a
// progress line, a short error and a COM error in that order, and return without adding a registry
// entry.
int runCreateMedium(CommandContext& ctx) {
  std::vector<std::string> args = ctx.args;
  // The leading medium kind is optional and is dropped here; left in place it would count as a
  // positional and be rejected below.
  if (!args.empty() && (args[0] == "disk" || args[0] == "dvd" || args[0] == "floppy")) {
    args.erase(args.begin());
  }
  auto parsed = parseArgs(args, fixedOptions({{"--filename|-filename", true},
                                              {"--size|-size", true},
                                              {"--format|-format", true},
                                              {"--variant|-variant", true}}));
  if (!parsed) return failSyntax(ctx, parsed.error().message());
  if (!parsed->positionals.empty()) {
    return failSyntax(ctx, fmt::format("Invalid parameter '{}'", parsed->positionals[0]));
  }
  auto filename = parsed->last("--filename");
  if (!filename || filename->empty()) return failSyntax(ctx, "Parameter --filename is required");
  std::int64_t bytes = 0;
  try {
    if (auto size = parsed->last("--size")) {
      auto megabytes = std::stoll(*size);
      // The limit is the largest megabyte count that still fits in 64 bits as bytes,
      // 8796093022207. The throw lands in the catch below, so an oversized number gets the same
      // message as text that is not a number.
      if (megabytes > (std::numeric_limits<std::int64_t>::max() >> 20))
        throw std::out_of_range("size");
      bytes = megabytes * 1024 * 1024;
    }
  } catch (...) {
    return failSyntax(ctx, "Invalid size value");
  }
  // A missing --size leaves bytes at 0, so it is reported here together with an explicit 0.
  if (bytes <= 0) return failSyntax(ctx, "Parameter --size is required");
  std::string format = parsed->last("--format").value_or("VDI");
  const auto known = std::ranges::find_if(
      kFormats, [&](std::string_view name) { return pelira::equalsIgnoringCase(format, name); });
  if (known == kFormats.end()) return failSyntax(ctx, fmt::format("Invalid format '{}'", format));
  // Replaces the user's spelling with the canonical one, so "vmdk" becomes "VMDK" and the exact
  // comparisons for the suffix and the header work.
  format = *known;
  std::string variant = parsed->last("--variant").value_or("Standard");
  static const std::vector<std::string> kVariants = {"standard", "fixed",     "split2g", "stream",
                                                     "esx",      "formatted", "rawdisk"};
  // Walks the comma-separated parts. For "Standard,Fixed" it checks "standard" at 0 to 8, then
  // "fixed" at 9 to 14, and stops at 15. The <= matters for a trailing comma: "fixed," has length
  // 6, start becomes 6, and the empty last part is rejected.
  for (size_t start = 0; start <= variant.size();) {
    auto end = variant.find(',', start);
    if (end == std::string::npos) end = variant.size();
    const std::string part = pelira::toLowerAscii(variant.substr(start, end - start));
    if (std::find(kVariants.begin(), kVariants.end(), part) == kVariants.end()) {
      return failSyntax(ctx, fmt::format("Invalid medium variant '{}'", variant));
    }
    start = end + 1;
  }

  std::string name = *filename;
  if (!hasExtension(name)) {
    std::string ext = format == "VMDK" ? ".vmdk" : format == "VHD" ? ".vhd" : ".vdi";
    name += ext;
  }
  auto path = ctx.resolve(name);
  // Generated before the duplicate check because the error text quotes the new UUID as well as the
  // existing one.
  std::string newId = newUuid();
  if (const Medium* old = findMediumByLocation(ctx.state(), ctx.host, path.shown)) {
    ctx.io.err(progressFailed(ctx.host, hresult::InvalidArg));
    ctx.io.err(errorLines(ctx.host, "Failed to create medium"));
    ctx.io.err(renderComError(
        ctx.host,
        {{fmt::format("Cannot register the hard disk '{0}' {{{1}}} because a hard disk '{0}' with "
                      "UUID {{{2}}} already exists",
                      path.shown, newId, old->uuid)},
         hresult::InvalidArg,
         "VirtualBoxWrap",
         "IVirtualBox"}));
    return kExitFailure;
  }
  std::error_code ec;
  // VirtualBox creates missing parent directories of a new image.
  std::filesystem::create_directories(path.real.parent_path(), ec);
  // An error from creating the directories is not examined on its own; if the parent is still
  // missing, opening the image fails here with VERR_PATH_NOT_FOUND.
  if (auto created = createImageFile(path.real, format, bytes); !created) {
    ctx.io.err(progressFailed(ctx.host, hresult::FileError));
    ctx.io.err(errorLines(ctx.host, "Failed to create medium"));
    ctx.io.err(renderComError(
        ctx.host, {{fmt::format("Could not create the medium storage unit '{}'.", path.shown),
                    fmt::format("VD: error {0} creating image file '{1}' ({0})",
                                created.error().message(), path.shown)},
                   hresult::FileError,
                   "MediumWrap",
                   "IMedium"}));
    return kExitFailure;
  }
  // The entry is built only once the file exists. It keeps both the path shown to the user and the
  // real path used for file access.
  Medium medium;
  medium.uuid = newId;
  medium.locationShown = path.shown;
  medium.locationReal = path.real.string();
  medium.format = format;
  medium.variant = variant;
  // Undoes the earlier multiplication, so a size of 20 is stored as 20 again.
  medium.capacityMb = bytes >> 20;
  ctx.state().media.push_back(medium);
  ctx.io.err(progressSucceeded());
  ctx.io.out(fmt::format("Medium created. UUID: {}\n", newId));
  return kExitSuccess;
}

// With --delete, a successful removal returns early. The other two delete outcomes print their
// errors and fall through to the plain close below, which decides the exit code: failure if the
// medium is attached, success if only its file was missing.
int runCloseMedium(CommandContext& ctx) {
  std::vector<std::string> args = ctx.args;
  if (!args.empty() && (args[0] == "disk" || args[0] == "dvd" || args[0] == "floppy")) {
    args.erase(args.begin());
  }
  auto parsed = parseArgs(args, fixedOptions({{"--delete|-delete", false}}));
  if (!parsed) return failSyntax(ctx, parsed.error().message());
  if (parsed->positionals.empty()) return failSyntax(ctx, "Disk name or UUID required");
  if (parsed->positionals.size() > 1) {
    return failSyntax(ctx, fmt::format("Invalid parameter '{}'", parsed->positionals[1]));
  }
  const std::string& target = parsed->positionals[0];
  bool deleteStorage = parsed->has("--delete");

  Medium* medium = openMedium(ctx, target);
  if (medium == nullptr) return failMediumNotFound(ctx, ctx.resolve(target));
  std::error_code ec;
  // Copied out because erase_if moves elements inside the vector while the predicate runs, so
  // comparing against medium->uuid could read a different entry.
  std::string uuid = medium->uuid;
  std::string location = medium->locationShown;
  auto users = machinesUsing(ctx.state(), uuid);
  std::string userList;
  // Joins the machine UUIDs with single spaces; the first one gets no separator because the list
  // is still empty.
  for (const auto* u : users) userList += (userList.empty() ? "" : " ") + u->uuid;

  if (deleteStorage) {
    if (!users.empty()) {
      ctx.io.err(renderComError(
          ctx.host, {{fmt::format("Cannot delete storage: medium '{}' is still attached to the "
                                  "following {} virtual machine(s): {}",
                                  location, users.size(), userList)},
                     hresult::ObjectInUse,
                     "MediumWrap",
                     "IMedium"}));
      ctx.io.err(errorLines(ctx.host, fmt::format("Failed to delete medium. Error code {}",
                                                  hresult::ObjectInUse.name)));
    } else if (!std::filesystem::exists(medium->locationReal, ec)) {
      // The file is gone: deleting it fails, but closing still succeeds and decides the
      // exit code, so the call ends with 0 after printing errors.
      ctx.io.err(renderComError(
          ctx.host,
          {{fmt::format("Could not open the medium '{}'.", location),
            fmt::format("VD: error VERR_FILE_NOT_FOUND opening image file '{}'", location)},
           hresult::Failure,
           "MediumWrap",
           "IMedium"}));
      ctx.io.err(errorLines(ctx.host, fmt::format("Failed to delete medium. Error code {}",
                                                  ctx.host.hresultName(hresult::Failure.name))));
    } else {
      std::filesystem::remove(medium->locationReal, ec);
      ctx.io.err(progressSucceeded());
      std::erase_if(ctx.state().media, [&](const Medium& m) { return m.uuid == uuid; });
      return kExitSuccess;
    }
  }
  if (!users.empty()) {
    ctx.io.err(renderComError(
        ctx.host, {{fmt::format("Medium '{}' cannot be closed because it is still attached to {} "
                                "virtual machines",
                                location, users.size())},
                   hresult::ObjectInUse,
                   "MediumWrap",
                   "IMedium"}));
    return kExitFailure;
  }
  // Without --delete only the registry entry goes away and the image file stays on disk.
  std::erase_if(ctx.state().media, [&](const Medium& m) { return m.uuid == uuid; });
  return kExitSuccess;
}

}  // namespace vboxsim

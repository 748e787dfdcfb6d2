#pragma once
// Who may write into a folder, read from its security descriptor: the check behind the
// folders the administrator process writes in.

#include <windows.h>

#include <string>

namespace pelira {

// What every folder we create gets. Protected, so nothing is inherited: under
// C:\ProgramData the parent lets every user create files. Administrators and SYSTEM have
// full control, Users may read and list.
inline constexpr wchar_t kAdminOnlyFolderSddl[] =
    L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";

// Who besides the administrators, SYSTEM, the installer service and `self` (the user we
// run as; may be null) can write into, delete or re-permission a file or folder.
struct OtherWriters {
  enum class Kind { None, Owner, Entry, NoList };
  Kind kind = Kind::None;
  std::string sid;  // the owner's or the entry's, as text

  // "its owner <SID>", "<SID>", "everyone"; "" for None.
  std::string describe() const;
};

OtherWriters otherWritersOf(PSECURITY_DESCRIPTOR descriptor, PSID self);

// The C runtime's errno text for a Windows error code where it has one ("permission
// denied" for ERROR_ACCESS_DENIED), so that messages read as those of fopen and mkdir.
std::string fileErrorText(DWORD code);

}  // namespace pelira

#pragma once
// VBoxManage's messages in another language. Real VBoxManage ships one translation of its
// own messages (Russian) and picks it from the locale: on Linux from LC_ALL, LC_MESSAGES or
// LANG, on Windows from the user's settings. The simulator speaks it whenever its locale is
// neither C nor English, Chinese included (VirtualBox has no Chinese translation, but a
// user on a Russian Windows gets exactly this): whatever reads its messages must get by
// on what VirtualBox never translates.

#include <optional>
#include <string>
#include <string_view>

namespace vboxsim {

// Whether a locale name ("ru_RU.UTF-8", "zh_CN", "C.UTF-8") asks for a translation: not
// when it is empty, C, POSIX or English. The part after a dot (the codeset) is ignored,
// as VirtualBox does.
bool localeTranslates(std::string_view locale);

// The locale VBoxManage takes on a Linux host: the first of LC_ALL, LC_MESSAGES and LANG
// that is set, as given in the three values.
std::string_view linuxMessageLocale(std::optional<std::string_view> lcAll,
                                    std::optional<std::string_view> lcMessages,
                                    std::optional<std::string_view> lang);

// One line of a message in the translation; a line it has no translation for stays
// English, as in VirtualBox's own partial translations.
std::string translateMessage(std::string_view english);

}  // namespace vboxsim

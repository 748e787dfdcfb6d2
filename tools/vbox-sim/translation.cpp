#include "translation.hpp"

#include <array>
#include <vector>

namespace vboxsim {

namespace {

// English and translated forms; "{}" stands for a value taken over as it is (a name, a
// path, a state), in the same order in both.
struct Entry {
  std::string_view english;
  std::string_view translated;
};

// The messages the installer meets, in Russian.
constexpr std::array kMessages{
    Entry{"The machine '{}' is already locked for a session (or being unlocked)",
          "Машина '{}' уже заблокирована сеансом (или разблокируется)"},
    Entry{"The machine '{}' is already locked by a session (or being locked or unlocked)",
          "Машина '{}' уже заблокирована сеансом (или блокируется либо разблокируется)"},
    Entry{"Cannot unregister the machine '{}' while it is locked",
          "Невозможно отменить регистрацию машины '{}', пока она заблокирована"},
    Entry{"Could not find a registered machine named '{}'",
          "Не удалось найти зарегистрированную машину с именем '{}'"},
    Entry{"Could not find a registered machine with UUID {{}}",
          "Не удалось найти зарегистрированную машину с UUID {{}}"},
    Entry{"Waiting for guest process failed: The guest execution service is not ready (yet)",
          "Ошибка ожидания гостевого процесса: служба выполнения гостевой ОС ещё не готова"},
    Entry{"Waiting for guest process failed: The specified user was not able to logon on guest",
          "Ошибка ожидания гостевого процесса: указанный пользователь не смог войти в гостевую ОС"},
    Entry{"Machine \"{}\" is not running (currently {})!",
          "Машина \"{}\" не запущена (текущее состояние: {})!"},
    Entry{"Machine '{}' is not currently running.", "Машина '{}' сейчас не запущена."},
    Entry{"Invalid machine state: {}", "Недопустимое состояние машины: {}"},
    Entry{"The object is not ready", "Объект не готов"},
    Entry{"Could not find file for the medium '{}' (VERR_FILE_NOT_FOUND)",
          "Не удалось найти файл носителя '{}' (VERR_FILE_NOT_FOUND)"},
    Entry{"Could not find a controller named '{}'", "Не удалось найти контроллер с именем '{}'"},
    Entry{"Failed to create medium", "Не удалось создать носитель"},
    Entry{"No value set!", "Значение не задано!"},
    Entry{"Value: {}", "Значение: {}"},
    Entry{"Waiting for VM \"{}\" to power on...", "Ожидание включения ВМ \"{}\"..."},
    Entry{"VM \"{}\" has been successfully started.", "ВМ \"{}\" успешно запущена."},
};

// The values in `line` where `pattern` has "{}", or nothing when it does not match.
std::optional<std::vector<std::string_view>> match(std::string_view pattern,
                                                   std::string_view line) {
  std::vector<std::string_view> literals;
  for (std::size_t start = 0;;) {
    const std::size_t hole = pattern.find("{}", start);
    literals.push_back(pattern.substr(start, hole == std::string_view::npos ? hole : hole - start));
    if (hole == std::string_view::npos) break;
    start = hole + 2;
  }
  if (!line.starts_with(literals.front())) return std::nullopt;
  std::vector<std::string_view> values;
  std::size_t at = literals.front().size();
  for (std::size_t i = 1; i < literals.size(); ++i) {
    const bool last = i + 1 == literals.size();
    // The last literal closes the line; the others are the next occurrence.
    const std::size_t found =
        last ? (line.ends_with(literals[i]) && line.size() >= at + literals[i].size()
                    ? line.size() - literals[i].size()
                    : std::string_view::npos)
             : line.find(literals[i], at);
    if (found == std::string_view::npos || found < at) return std::nullopt;
    values.push_back(line.substr(at, found - at));
    at = found + literals[i].size();
  }
  if (at != line.size()) return std::nullopt;
  return values;
}

std::string fill(std::string_view pattern, const std::vector<std::string_view>& values) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t start = 0;;) {
    const std::size_t hole = pattern.find("{}", start);
    out.append(pattern.substr(start, hole == std::string_view::npos ? hole : hole - start));
    if (hole == std::string_view::npos) break;
    if (next < values.size()) out.append(values[next++]);
    start = hole + 2;
  }
  return out;
}

}  // namespace

bool localeTranslates(std::string_view locale) {
  const std::size_t dot = locale.find('.');
  const std::string_view name = locale.substr(0, dot);
  if (name.empty() || name == "C" || name == "POSIX") return false;
  return !(name == "en" || name.starts_with("en_") || name.starts_with("en-"));
}

std::string_view linuxMessageLocale(std::optional<std::string_view> lcAll,
                                    std::optional<std::string_view> lcMessages,
                                    std::optional<std::string_view> lang) {
  for (const auto& value : {lcAll, lcMessages, lang}) {
    if (value && !value->empty()) return *value;
  }
  return {};
}

std::string translateMessage(std::string_view english) {
  for (const Entry& entry : kMessages) {
    if (auto values = match(entry.english, english)) return fill(entry.translated, *values);
  }
  return std::string(english);
}

}  // namespace vboxsim

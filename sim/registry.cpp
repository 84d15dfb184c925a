/*
 * Keeps a process-wide table of device models by name, each with a description, a factory and an
 * optional option check, and gives model checks small helpers for validating their string options.
 * RegisterModel adds or replaces an entry, CheckModelOptions runs the entry's check, MakeModel
 * builds a model through its factory, and ListModels reads the table back in name order. OptionOr
 * reads a value with a fallback, while NumberOption, ChoiceOption and VersionOption accept an
 * absent key and write a readable message into `error` when a present value does not fit.
 */
#include <cstdlib>

#include "sim/model.h"

namespace sim {
namespace {

struct Registered {
  std::string description;
  ModelFactory factory;
  OptionCheck check;
};

// The table is built on the first call, so a registration made during another file's static
// initialisation still finds it constructed.
std::map<std::string, Registered>& Registry() {
  static std::map<std::string, Registered> registry;
  return registry;
}

}  // namespace

std::string OptionOr(const ModelOptions& options, const std::string& key,
                     const std::string& fallback) {
  auto it = options.find(key);
  return it == options.end() ? fallback : it->second;
}

// Base 0 lets "0x10" read as 16 and "010" as 8; an empty value or one with trailing text such as
// "12ms" gives the fallback.
long OptionOr(const ModelOptions& options, const std::string& key, long fallback) {
  auto it = options.find(key);
  if (it == options.end() || it->second.empty()) return fallback;
  char* end = nullptr;
  long value = std::strtol(it->second.c_str(), &end, 0);
  return (end != nullptr && *end == '\0') ? value : fallback;
}

bool RegisterModel(const std::string& name, const std::string& description, ModelFactory factory,
                   OptionCheck check) {
  // A second registration under the same name replaces the first; the constant true lets the call
  // initialise a static.
  Registry()[name] = Registered{description, std::move(factory), std::move(check)};
  return true;
}

bool CheckModelOptions(const std::string& name, const ModelOptions& options, std::string& error) {
  auto it = Registry().find(name);
  if (it == Registry().end()) {
    error = "unknown device \"" + name + "\" (see --list)";
    return false;
  }
  // An entry without a check accepts any options.
  return !it->second.check || it->second.check(options, error);
}

bool OnlyOptions(const ModelOptions& options, std::initializer_list<const char*> known,
                 std::string& error) {
  for (const auto& [key, value] : options) {
    bool found = false;
    for (const char* k : known) found = found || key == k;
    if (!found) {
      error = "unknown option --" + key;
      return false;
    }
  }
  return true;
}

bool OnlyKnownOptions(const ModelOptions& options, const std::vector<std::string>& known,
                      std::string& error) {
  for (const auto& [key, value] : options) {
    bool found = false;
    for (const std::string& k : known) {
      // A known entry ending in '*' matches keys that start with the text before it and are at
      // least as long as the entry: "led*" accepts "led1" but not "led" itself.
      found = found || key == k ||
              (!k.empty() && k.back() == '*' && key.size() >= k.size() &&
               key.compare(0, k.size() - 1, k, 0, k.size() - 1) == 0);
    }
    if (!found) {
      error = "unknown option --" + key;
      return false;
    }
  }
  return true;
}

bool NumberOption(const ModelOptions& options, const char* key, long low, long high,
                  std::string& error) {
  auto it = options.find(key);
  if (it == options.end()) return true;
  char* end = nullptr;
  const long value = std::strtol(it->second.c_str(), &end, 0);
  // The empty test is needed because strtol on "" stops at the terminator and returns 0, which
  // would otherwise pass as a number.
  if (it->second.empty() || *end != '\0' || value < low || value > high) {
    error = "--" + std::string(key) + " wants a number from " + std::to_string(low) + " to " +
            std::to_string(high) + ", not \"" + it->second + "\"";
    return false;
  }
  return true;
}

bool ChoiceOption(const ModelOptions& options, const char* key,
                  std::initializer_list<const char*> choices, std::string& error) {
  auto it = options.find(key);
  if (it == options.end()) return true;
  std::string list;
  for (const char* choice : choices) {
    if (it->second == choice) return true;
    // Builds the choices joined by '|', such as "on|off|auto", for the message.
    list += list.empty() ? "" : "|";
    list += choice;
  }
  error = "--" + std::string(key) + " wants " + list + ", not \"" + it->second + "\"";
  return false;
}

bool VersionOption(const ModelOptions& options, const char* key, std::string& error) {
  auto it = options.find(key);
  if (it == options.end()) return true;
  const std::string& text = it->second;
  const size_t dot = text.find('.');
  // True when the range from..to is non-empty, at most `most` characters long and all digits.
  const auto digits = [&text](size_t from, size_t to, size_t most) {
    if (to <= from || to - from > most) return false;
    for (size_t i = from; i < to; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
  };
  // "2.05" passes; "12.345", ".5", "2." and "1.2.3" fail, the last because the part after the
  // first dot holds a dot.
  if (dot != std::string::npos && digits(0, dot, 3) && digits(dot + 1, text.size(), 2)) {
    return true;
  }
  error = "--" + std::string(key) + " wants a version such as 2.05, not \"" + text + "\"";
  return false;
}

std::unique_ptr<DeviceModel> MakeModel(const std::string& name, const ModelOptions& options) {
  auto it = Registry().find(name);
  // An unknown name gives a null model.
  if (it == Registry().end()) return nullptr;
  return it->second.factory(options);
}

std::vector<ModelEntry> ListModels() {
  std::vector<ModelEntry> list;
  // The map keeps the list sorted by name.
  for (const auto& [name, entry] : Registry()) list.push_back({name, entry.description});
  return list;
}

}  // namespace sim

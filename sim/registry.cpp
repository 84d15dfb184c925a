#include <cstdlib>

#include "sim/model.h"

namespace sim {
namespace {

struct Registered {
  std::string description;
  ModelFactory factory;
  OptionCheck check;
};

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

long OptionOr(const ModelOptions& options, const std::string& key, long fallback) {
  auto it = options.find(key);
  if (it == options.end() || it->second.empty()) return fallback;
  char* end = nullptr;
  long value = std::strtol(it->second.c_str(), &end, 0);
  return (end != nullptr && *end == '\0') ? value : fallback;
}

bool RegisterModel(const std::string& name, const std::string& description, ModelFactory factory,
                   OptionCheck check) {
  Registry()[name] = Registered{description, std::move(factory), std::move(check)};
  return true;
}

bool CheckModelOptions(const std::string& name, const ModelOptions& options, std::string& error) {
  auto it = Registry().find(name);
  if (it == Registry().end()) {
    error = "unknown device \"" + name + "\" (see --list)";
    return false;
  }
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

std::unique_ptr<DeviceModel> MakeModel(const std::string& name, const ModelOptions& options) {
  auto it = Registry().find(name);
  if (it == Registry().end()) return nullptr;
  return it->second.factory(options);
}

std::vector<ModelEntry> ListModels() {
  std::vector<ModelEntry> list;
  for (const auto& [name, entry] : Registry()) list.push_back({name, entry.description});
  return list;
}

}  // namespace sim

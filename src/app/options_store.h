// The options-store port: where the three per-user options live between program runs. The
// desktop window backs it with its toolkit's settings under "Tavrion Devices, Inc"/"TavoBSL";
// the command line keeps them in memory only.
#pragma once

#include <map>
#include <string>

inline constexpr const char* kOptionsOrganisation = "Tavrion Devices, Inc";
inline constexpr const char* kOptionsApplication = "TavoBSL";
inline constexpr const char* kOptionFindAllComms = "FindAllComms";  // bool, false when absent
inline constexpr const char* kOptionCommPort = "CommPort";          // text, empty when absent
inline constexpr const char* kOptionVerboseLog = "VerboseLog";      // bool, written only

class OptionsStore {
 public:
  virtual ~OptionsStore() = default;
  // False (value untouched) when the store holds no such option.
  virtual bool ReadBool(const std::string& key, bool* value) = 0;
  virtual bool ReadString(const std::string& key, std::string* value) = 0;
  virtual void WriteBool(const std::string& key, bool value) = 0;
  virtual void WriteString(const std::string& key, const std::string& value) = 0;
};

class MemoryOptionsStore : public OptionsStore {
 public:
  bool ReadBool(const std::string& key, bool* value) override {
    auto it = values_.find(key);
    if (it == values_.end()) return false;
    *value = it->second == "true";
    return true;
  }
  bool ReadString(const std::string& key, std::string* value) override {
    auto it = values_.find(key);
    if (it == values_.end()) return false;
    *value = it->second;
    return true;
  }
  void WriteBool(const std::string& key, bool value) override {
    values_[key] = value ? "true" : "false";
  }
  void WriteString(const std::string& key, const std::string& value) override {
    values_[key] = value;
  }
  bool Has(const std::string& key) const { return values_.count(key) != 0; }

 private:
  std::map<std::string, std::string> values_;
};

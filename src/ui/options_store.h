// Per-user options kept with QSettings under the maker's organisation name: the updater's
// options under "TavoBSL" and the feedback contact values under "FeedbackForm". On Linux they
// are the files ~/.config/Tavrion Devices, Inc/TavoBSL.conf and FeedbackForm.conf. A missing
// file or value reads as absent; the file is created by the first write.
#pragma once

#include <QSettings>
#include <optional>
#include <string>

namespace ui {

inline constexpr const char* kOrganisation = "Tavrion Devices, Inc";
inline constexpr const char* kOptionsKey = "TavoBSL";
inline constexpr const char* kFeedbackKey = "FeedbackForm";

// One key of values. Reads answer std::nullopt for a value that is not there; a boolean reads
// the stored text "true"/"false" (or a number, non-zero true). Writes reach the file at once.
class OptionsKey {
 public:
  explicit OptionsKey(const char* key);

  std::optional<bool> ReadBool(const char* name) const;
  std::optional<std::string> ReadString(const char* name) const;
  void WriteBool(const char* name, bool value);
  void WriteString(const char* name, const std::string& value);

 private:
  mutable QSettings settings_;
};

}  // namespace ui

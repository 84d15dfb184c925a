/*
 * Reads and writes single values of one QSettings key. A read turns a missing value into
 * std::nullopt and maps stored booleans from their text. Every write calls sync, so the value
 * reaches storage before the call returns.
 */
#include "ui/options_store.h"

namespace ui {

OptionsKey::OptionsKey(const char* key) : settings_(kOrganisation, key) {}

std::optional<bool> OptionsKey::ReadBool(const char* name) const {
  const QVariant value = settings_.value(name);
  if (!value.isValid()) return std::nullopt;
  // QSettings hands stored booleans back as text; a number other than 0 also counts as true.
  const QString text = value.toString().trimmed().toLower();
  if (text == "true") return true;
  // An empty stored value reads as false rather than absent. Otherwise text is tried as a number:
  // " 7 " trims to "7" and reads true, while "yes" fails toInt and reads false.
  if (text == "false" || text.isEmpty()) return false;
  bool number = false;
  const int n = text.toInt(&number);
  return number && n != 0;
}

std::optional<std::string> OptionsKey::ReadString(const char* name) const {
  const QVariant value = settings_.value(name);
  if (!value.isValid()) return std::nullopt;
  return value.toString().toStdString();
}

void OptionsKey::WriteBool(const char* name, bool value) {
  settings_.setValue(name, value);
  settings_.sync();
}

void OptionsKey::WriteString(const char* name, const std::string& value) {
  settings_.setValue(name, QString::fromStdString(value));
  settings_.sync();
}

}  // namespace ui

// The one place where the program's UTF-16 texts meet Qt's strings. Both
// are UTF-16, so the conversions copy code units unchanged.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace host {

QString ToQString(std::u16string_view text);
std::u16string FromQString(const QString& text);

} // namespace host

/*
 * Copies by pointer and length instead of stopping at a terminator, so embedded zero units are
 * kept.
 */
#include "host/qt_string.h"

namespace host {

QString ToQString(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), qsizetype(text.size()));
}

std::u16string FromQString(const QString& text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
}

} // namespace host

#pragma once

// Colour value types: colours for painting (QtColor) and colours or
// gradients for Qt style sheets (QssColor). See configtypes.h for the common
// interface.

#include "config/configtypes.h"

namespace tarn::configtypes {

// A colour: a name QColor knows ("red", "#ff0000", "#80ff0000",
// "transparent", ...) or rgb(r, g, b), rgba(r, g, b, a), hsv(h, s, v),
// hsva(h, s, v, a). Each component is an integer or a decimal number or
// percentage of the component's range (359 for the hue, 255 otherwise),
// truncated toward zero; components must end up inside Qt's ranges (0-359
// or -1 for the hue, 0-255 otherwise). Code value: QColor.
class QtColor : public BaseType
{
public:
    using BaseType::BaseType;

    QString get_name() const override { return QStringLiteral("QtColor"); }
    QVariant to_py(const QVariant &value) const override;
};

// A colour for a style sheet: a name QColor knows, or text starting with
// rgb(, rgba(, hsv(, hsva(, qlineargradient(, qradialgradient( or
// qconicalgradient( and ending with ")", which Qt's style-sheet parser reads
// itself. Code value: the text.
class QssColor : public BaseType
{
public:
    using BaseType::BaseType;

    QString get_name() const override { return QStringLiteral("QssColor"); }
    QVariant to_py(const QVariant &value) const override;
};

}  // namespace tarn::configtypes

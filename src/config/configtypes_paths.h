#pragma once

// Path value types: files (relative paths are relative to the configuration
// directory) and directories (absolute only). Both expand a leading "~" or
// "~user" and environment variables; the stored form keeps the text as
// written, the code value is the expanded path. See configtypes.h for the
// common interface.

#include "config/configtypes.h"

#include <QString>

namespace tarn::configtypes {

// `text` with environment variables written $NAME or ${NAME} (and on
// Windows %NAME%) replaced by their values; unknown variables stay as they
// are.
QString expand_env_vars(const QString &text);

// A path to a file. Expands "~" first and variables second; a relative path
// is taken relative to standarddir::config(). With `required` (the default)
// the result must be an existing regular file. Code value: the absolute
// path.
class File : public BaseType
{
public:
    explicit File(TypeOptions options = {}, bool required = true);

    QString get_name() const override { return QStringLiteral("File"); }
    QVariant to_py(const QVariant &value) const override;

    bool required() const { return m_required; }

private:
    bool m_required;
};

// A path to an existing directory. Expands variables first and "~" second;
// the result must exist ("must be a valid directory!") and be absolute
// ("must be an absolute path!"), in this order. Code value: the expanded
// path.
class Directory : public BaseType
{
public:
    using BaseType::BaseType;

    QString get_name() const override { return QStringLiteral("Directory"); }
    QVariant to_py(const QVariant &value) const override;
};

}  // namespace tarn::configtypes

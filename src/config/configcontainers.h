#pragma once

// Value types that hold several values: lists, a list or a single value,
// sets of flags, shell commands and maps (among them key binding tables and
// widget paddings). Their string form is YAML flow text (JSON is a subset)
// and they write it back as JSON; see configtypes.h for the common interface.
//
// Code values: a QVariantList of the elements' code values, or a
// tarn::OrderedMap in the stored map's order. Map keys stay text: a key whose
// code value is a string (String types) becomes that string, any other key
// (a Key's KeySequence, say) keeps its stored text; readers that need the
// parsed key convert it themselves.

#include "config/configtypes.h"

#include <QMetaType>
#include <QStringList>

#include <optional>

namespace tarn::configtypes {

// A list of values of one element type. Code value: QVariantList.
class List : public BaseType
{
public:
    // `length`: the exact number of elements, when given.
    explicit List(TypePtr valtype, TypeOptions options = {}, std::optional<int> length = std::nullopt);

    QString get_name() const override;
    const ValidValues *get_valid_values() const override;
    QVariant from_str(const QString &text) const override;
    QVariant from_obj(const QVariant &value) const override;
    QVariant to_py(const QVariant &value) const override;
    QString to_str(const QVariant &value) const override;
    QString to_doc(const QVariant &value, int indent = 0) const override;

    const TypePtr &valtype() const { return m_valtype; }
    std::optional<int> length() const { return m_length; }

private:
    TypePtr m_valtype;
    std::optional<int> m_length;
};

// One value or a list of values of the element type; code value always a
// list. The element type may not be a List or ListOrValue.
class ListOrValue : public BaseType
{
public:
    explicit ListOrValue(TypePtr valtype, TypeOptions options = {}, std::optional<int> length = std::nullopt);

    QString get_name() const override;
    const ValidValues *get_valid_values() const override;
    QVariant from_str(const QString &text) const override;
    QVariant from_obj(const QVariant &value) const override;
    QVariant to_py(const QVariant &value) const override;
    QString to_str(const QVariant &value) const override;
    QString to_doc(const QVariant &value, int indent = 0) const override;

    const TypePtr &valtype() const { return m_valtype; }
    const std::shared_ptr<const List> &listtype() const { return m_listtype; }

private:
    TypePtr m_valtype;
    std::shared_ptr<const List> m_listtype;
};

// A list of distinct strings from a set of valid values. Completion offers
// every value alone and every combination of the combinable values.
class FlagList : public List
{
public:
    explicit FlagList(TypeOptions options = {}, std::optional<ValidValues> valid_values = std::nullopt,
                      std::optional<int> length = std::nullopt);

    QString get_name() const override { return QStringLiteral("FlagList"); }
    QVariant to_py(const QVariant &value) const override;
    std::optional<Completions> complete() const override;

protected:
    // `combinable_values` empty: all valid values are combinable.
    FlagList(TypePtr valtype, TypeOptions options, std::optional<int> length, QStringList combinable_values);

private:
    QStringList m_combinable_values;
};

// When to confirm quitting: always, never, or on multiple tabs and/or
// running downloads.
class ConfirmQuit : public FlagList
{
public:
    explicit ConfirmQuit(TypeOptions options = {});

    QString get_name() const override { return QStringLiteral("ConfirmQuit"); }
    QVariant to_py(const QVariant &value) const override;
};

// A command with its arguments as a list of strings; with `placeholder` it
// must contain "{}" or "{file}".
class ShellCommand : public List
{
public:
    explicit ShellCommand(TypeOptions options = {}, bool placeholder = false);

    QString get_name() const override { return QStringLiteral("ShellCommand"); }
    QVariant to_py(const QVariant &value) const override;

    bool placeholder() const { return m_placeholder; }

private:
    bool m_placeholder;
};

// A map with typed keys and values. Code value: tarn::OrderedMap, with every
// fixed key present (missing ones hold the value type's code value of null).
class Dict : public BaseType
{
public:
    Dict(TypePtr keytype, TypePtr valtype, TypeOptions options = {},
         std::optional<QStringList> fixed_keys = std::nullopt,
         std::optional<QStringList> required_keys = std::nullopt);

    QString get_name() const override { return QStringLiteral("Dict"); }
    const ValidValues *get_valid_values() const override { return nullptr; }
    QVariant from_str(const QString &text) const override;
    QVariant from_obj(const QVariant &value) const override;
    QVariant to_py(const QVariant &value) const override;
    QString to_str(const QVariant &value) const override;
    QString to_doc(const QVariant &value, int indent = 0) const override;

    const TypePtr &keytype() const { return m_keytype; }
    const TypePtr &valtype() const { return m_valtype; }
    const std::optional<QStringList> &fixed_keys() const { return m_fixed_keys; }
    const std::optional<QStringList> &required_keys() const { return m_required_keys; }

private:
    TypePtr m_keytype;
    TypePtr m_valtype;
    std::optional<QStringList> m_fixed_keys;
    std::optional<QStringList> m_required_keys;
};

// The padding of a widget in pixels. Members are null only for a padding
// option that allows null.
struct PaddingValues
{
    std::optional<int> top;
    std::optional<int> bottom;
    std::optional<int> left;
    std::optional<int> right;

    friend bool operator==(const PaddingValues &a, const PaddingValues &b)
    {
        return a.top == b.top && a.bottom == b.bottom && a.left == b.left && a.right == b.right;
    }
    friend bool operator!=(const PaddingValues &a, const PaddingValues &b) { return !(a == b); }
};

// A map of the keys top, bottom, left and right to integers >= 0. Code
// value: PaddingValues.
class Padding : public Dict
{
public:
    explicit Padding(TypeOptions options = {});

    QString get_name() const override { return QStringLiteral("Padding"); }
    QVariant to_py(const QVariant &value) const override;
};

}  // namespace tarn::configtypes

Q_DECLARE_METATYPE(tarn::configtypes::PaddingValues)

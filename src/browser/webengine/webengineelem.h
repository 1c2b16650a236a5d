#pragma once

// A page element of a QtWebEngine tab: a snapshot serialised by the page
// script module `webelem`, plus the id through which later calls reach the
// live element.

#include "browser/webelem.h"

#include <QJsonObject>

namespace tarn::webengine {

class WebEngineElement : public webelem::AbstractWebElement
{
public:
    // `js_dict` is one element as the page script serialises it (parsed
    // from JSON); keys or types it does not know are a ProgrammingError
    // naming the key.
    WebEngineElement(const QJsonObject &js_dict, browsertab::AbstractTab &tab);

    // The id the page script assigned.
    int js_id() const { return m_id; }

    bool has_attribute(const QString &name) const override;
    std::optional<QString> attribute(const QString &name) const override;
    void set_attribute(const QString &name, const QString &value) override;
    // Not possible with QtWebEngine; only logged.
    void remove_attribute(const QString &name) override;
    QStringList attribute_names() const override;

    bool equals(const webelem::AbstractWebElement &other) const override;
    QString text() const override;
    bool has_frame() const override { return true; }
    // Not available with QtWebEngine; logged, empty.
    QRect geometry() const override;
    QSet<QString> classes() const override;
    QString tag_name() const override;
    QString outer_xml() const override;
    QVariant value() const override;
    void set_value(const QVariant &value) override;
    void dispatch_event(const QString &event, bool bubbles = false, bool cancelable = false,
                        bool composed = false) override;
    void insert_text(const QString &text) override;
    std::optional<int> caret_position() const override { return m_caret_position; }
    // The first client rectangle larger than 1x1 px, times the zoom factor.
    QRect rect_on_view(bool elem_geometry = false, bool no_js = false) const override;
    bool is_content_editable_prop() const override;
    void remove_blank_target() override;
    void delete_element() override;

protected:
    void click_js(usertypes::ClickTarget click_target) override;
    void click_editable(usertypes::ClickTarget click_target) override;
    bool requires_user_interaction() const override;
    void move_text_cursor() override;

private:
    // Calls `function` of the page script module `webelem` with the id and
    // `args`; OrphanedError when the tab's view is gone.
    void js_call(const QString &function, QVariantList args = {},
                 std::function<void(const QVariant &)> callback = {}) const;

    QJsonObject m_js_dict;
    QJsonObject m_attributes;
    int m_id = -1;
    std::optional<int> m_caret_position;
};

}  // namespace tarn::webengine

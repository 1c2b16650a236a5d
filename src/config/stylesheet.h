#pragma once

// Widget style sheets written as templates over the configuration, kept up
// to date when the options they use change.
//
// A style-sheet template is rendered by the template engine (utils/
// templates.h) without HTML escaping and with one variable, `conf`, which
// reads options by dotted name: {{ conf.colors.statusbar.normal.bg }}. The
// values come out the way a style sheet needs them: colours (QssColor text,
// and QtColor values as "rgba(r, g, b, a)"), fonts as text with the default
// family and size filled in, numbers, and paddings as maps whose members
// top, bottom, left and right the template reads ({{ conf.tabs.padding.top
// }}px). Option lists and maps become lists and maps with their items
// converted the same way. The filter qcolor_to_qsscolor is available too.
//
//   class StatusBar : public QWidget
//   {
//   public:
//       static inline const QString STYLESHEET = QStringLiteral(
//           "QWidget#StatusBar { background-color: {{ conf.colors.statusbar.normal.bg }}; "
//           "font: {{ conf.fonts.statusbar }}; }");
//       explicit StatusBar(QWidget *parent) : QWidget(parent) { stylesheet::set_register(this); }
//   };
//
// stylesheet::init() must run once the store exists and before any widget
// registers. All of this runs on the GUI thread.

#include "config/configtypes.h"

#include <QSet>
#include <QString>
#include <QWidget>

#include <type_traits>

namespace tarn::stylesheet {

// Connects the store's `changed` signal to emptying the rendering cache.
// Call it at start-up after config::init() and before any widget registers
// (and again after config::init() made a new store); it empties both caches.
void init();

// The options a template uses: every chain conf.a.b... names an option,
// possibly followed by member reads of its value ("conf.tabs.padding.top"
// and "conf.tabs.padding['top']" use tabs.padding). A chain that names no
// option, or goes on past one whose value has no such member
// ("conf.colors.statusbar.normal.bg.foo"), throws configexc::NoOptionError
// naming the whole chain. Cached per template text.
QSet<QString> template_config_variables(const QString &stylesheet);

// The rendered style sheet, from the rendering cache (128 entries, least
// recently used dropped, emptied on every option change). Throws
// NoOptionError for a template using an unknown option and
// templates::TemplateError for a broken template.
QString render_stylesheet(const QString &stylesheet);

// Statistics of the rendering cache (for the cache statistics command).
configtypes::CacheInfo render_cache_info();

// Renders `stylesheet` and sets it on `widget` at once. With `update`, an
// observer (a child of the widget, so it lives as long as the widget)
// renders and sets it again whenever an option the template uses changes.
// Throws like render_stylesheet(); nothing is registered then.
void set_register(QWidget *widget, const QString &stylesheet, bool update = true);

namespace stylesheet_detail {
template <typename W, typename = void>
struct has_stylesheet : std::false_type
{
};
template <typename W>
struct has_stylesheet<W, std::void_t<decltype(W::STYLESHEET)>> : std::true_type
{
};
}  // namespace stylesheet_detail

// The same with the widget class's own template, its static STYLESHEET
// text: set_register(this) or set_register(this, false).
template <typename Widget, typename Bool = bool,
          std::enable_if_t<std::is_same_v<Bool, bool> && stylesheet_detail::has_stylesheet<Widget>::value,
                           int> = 0>
void set_register(Widget *widget, Bool update = true)
{
    set_register(widget, QString(Widget::STYLESHEET), update);
}

}  // namespace tarn::stylesheet

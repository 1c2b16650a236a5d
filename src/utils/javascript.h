#pragma once

// Building JavaScript source text for the page scripts.
//
// All program modules that run inside pages hang below one object,
// `window._tarnwick` (`window._tarnwick.scroll`, `.webelem`, `.caret`,
// `.stylesheet`). The page scripts are data files under `javascript/`; a
// script that defines modules is wrapped with wrap_global() before it is
// injected, and the program calls into the modules with text made by
// assemble():
//
//   page->runJavaScript(javascript::assemble("scroll", "to_perc", {QVariant(), 50}),
//                       QWebEngineScript::ApplicationWorld);
//   // "use strict";\nwindow._tarnwick.scroll.to_perc(undefined, 50);
//
// Values travel as QVariant and are converted by to_js():
//   invalid QVariant / nullptr   -> undefined
//   QString (also a null one)    -> "..." (escaped with string_escape())
//   bool                         -> true / false
//   integers                     -> decimal text
//   float / double               -> shortest decimal text keeping a fraction
//                                   ("1.0", "0.25", "1e+16"); Infinity, -Infinity, NaN
//   QVariantList / QStringList   -> [a, b, ...]
// Anything else is a ProgrammingError.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

namespace tarn::javascript {

// The text with backslash, single and double quote, line feed, carriage
// return, NUL, U+FEFF, U+2028 and U+2029 escaped, so that it can be put
// between quotes in JavaScript source.
QString string_escape(const QString &text);

// JavaScript source text for a value (see the table above). Throws
// ProgrammingError "Don't know how to handle {value} of type {type}!" for
// other types.
QString to_js(const QVariant &value);

// A call of `function` of a page module with the given arguments:
//   "use strict";\nwindow._tarnwick.<module>.<function>(<args>);
// The pseudo module "window" reaches the page's own global functions:
//   "use strict";\nwindow.<function>(<args>);
QString assemble(const QString &module, const QString &function,
                 const QVariantList &args = QVariantList());

// The same call with its result as JSON text (undefined stays undefined):
//   "use strict";\nJSON.stringify(window._tarnwick.<module>.<function>(<args>));
// Large results cross from the page much faster as one string than as
// nested values.
QString assemble_json(const QString &module, const QString &function,
                      const QVariantList &args = QVariantList());

// The sources (joined by line feeds) wrapped by the template
// "javascript/global_wrapper.js" (rendered with templates::plain_engine(),
// variables `name` and `code`, no escaping), so that the modules they define become
// reachable below `window._tarnwick` in every frame the result runs in.
// `name` names the wrapper in error messages on the page's console.
QString wrap_global(const QString &name, const QStringList &sources);

}  // namespace tarn::javascript

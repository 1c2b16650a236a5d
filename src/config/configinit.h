#pragma once

#include "app/args.h"
#include "utils/usertypes.h"

class QMessageBox;

namespace tarn::savemanager {
class SaveManager;
}

namespace tarn::configexc {
class ConfigFileErrors;
}

namespace tarn::configinit {

// Start-up of the configuration before the QApplication exists: the
// catalogue, the store with its cache and key configuration, the change
// filters, the configuration files, the state file, the --set pairs and
// the backend. With a config.py (the default one, or the one given with
// --config-py) the script runs and reads autoconfig.yml only if it asks
// for it; otherwise autoconfig.yml is read. Errors in the files are logged
// and kept for late_init(). Throws on a broken catalogue.
// Returns the chosen backend.
usertypes::Backend early_init(const app::Args &args);

// Start-up of the configuration once the QApplication exists: shows an
// error kept while reading the configuration files in a dialog (returns
// false when it was fatal), then sets the font defaults from
// fonts.default_family and fonts.default_size and keeps them in line with
// those options. Whenever the defaults are set, every font option whose
// value refers to them ("... default_family", "default_size ...") is
// announced as changed. Finally autoconfig.yml ("yaml-config") and the
// state file ("state-config") are registered with the save manager.
bool late_init(bool no_err_windows, savemanager::SaveManager *save_manager = nullptr);

// The modal warning "Error while reading config" that lists `error`
// (rich text); late_init() shows it and waits until it is closed.
QMessageBox *error_dialog(const configexc::ConfigFileErrors &error);

// The backend named by --backend or by the `backend` option.
usertypes::Backend choose_backend(const QString &argument, const QString &option_value);

}  // namespace tarn::configinit

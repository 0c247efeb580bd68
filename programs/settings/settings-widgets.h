// What the GTK layer's files share: the option widget record, the
// translation of the program's own texts and small widget helpers.
#ifndef VEXA_PROGRAMS_SETTINGS_SETTINGS_WIDGETS_H
#define VEXA_PROGRAMS_SETTINGS_SETTINGS_WIDGETS_H

#include <gtk/gtk.h>
#include <libintl.h>

#include <string>
#include <vector>

namespace settings {

class SettingsWindow;

constexpr char kTextDomain[] = "vexa-common";

inline const char* tr(const char* text) {
  return dgettext(kTextDomain, text);
}

// Gives the widget a name the tests and the package's other tools know.
inline GtkWidget* named(GtkWidget* widget, const std::string& name) {
  gtk_widget_set_name(widget, name.c_str());
  return widget;
}

// The label an option's widget shows ("" for ids 23 and 27 and unknown ones).
const char* OptionLabel(int id);

// One record per option widget, by kind: an option menu, a check button,
// radio buttons, a scale row or a spin button. The updating flag is set
// while the program itself changes the widget; the handlers then do nothing.
struct OptionWidget {
  enum Kind { kMenu, kCheck, kRadio, kScale, kSpin };

  SettingsWindow* window = nullptr;
  int id = 0;
  Kind kind = kMenu;
  bool updating = false;
  GtkWidget* label = nullptr;
  GtkWidget* row = nullptr;     // what the ink rule and R13 show, hide or grey out
  GtkWidget* widget = nullptr;  // the combo box, check, spin or scale
  // Menu items and radio buttons: the keywords in the widget's order.
  std::vector<std::string> keywords;
  std::vector<GtkWidget*> radios;
  // Scale rows and spins.
  GtkObject* adjustment = nullptr;
  GtkWidget* entry = nullptr;
  double lower = 0;
  double upper = 0;
  char last_valid[8] = "0";
  int refills = 0;
};

}  // namespace settings

#endif  // VEXA_PROGRAMS_SETTINGS_SETTINGS_WIDGETS_H

// The configuration editor.
#pragma once

namespace host {

void config_editor();
void show_color_list();

}  // namespace host

// Builds without a window system keep no editor.
#include "editor.h"

void createGUI() {}
void destroyGUI() {}

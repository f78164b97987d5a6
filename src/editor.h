// The plug-in's own window. On builds without an editor these do nothing.
#pragma once

// Called by effOpen on the host's main thread: creates and shows the window
// unless one exists.
void createGUI();

// Called by effClose: destroys the window if there is one.
void destroyGUI();

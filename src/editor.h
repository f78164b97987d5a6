// The plug-in's own window. On builds without an editor these do nothing.
#pragma once

// Called by effOpen, on any thread, several at once too: creates and shows the
// window on the calling thread unless one exists or another thread is making
// or taking down one, and then comes back at once.
void createGUI();

// Called by effClose on any thread: takes the window down, and comes back when
// no thread is inside its window procedure and none can enter.
void destroyGUI();

// The plug-in's own window. On builds without an editor these do nothing.
#pragma once

// Called by effOpen, on any thread, several at once too: creates and shows the
// window on the calling thread unless one exists or another thread is making
// or taking down one, and then comes back at once.
void createGUI();

// Called by effClose on any thread: takes the window down; no thread can enter
// its window procedure after. It waits, at most 200 ms, for a thread inside to
// leave; a close while another thread is making the window returns at once,
// and that thread takes its window down itself.
void destroyGUI();

// A window's picture as a PNG file, for tools and headless runs.
#pragma once

class uWindow;

// Writes the window's backing store to path through a save stream (a regular file is replaced,
// never a FIFO or a device; nothing changes on failure). 0, or -1 (no window, no picture, not
// written).
long uWriteWindowPNG(uWindow* window, const char* path);

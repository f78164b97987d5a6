// A ledger of the DLL's drawing objects and paints, kept through its gdi32 and
// user32 imports: GetGuiResources answers 0 under Wine, so the import address
// table entries are pointed at wrappers that count and forward. The DLL may
// draw on any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct PenArgs {
    int style, width;
    COLORREF colour;
    bool operator==(const PenArgs& o) const {
        return style == o.style && width == o.width && colour == o.colour;
    }
};

struct FontArgs {
    int height, width, escapement, orientation, weight;
    DWORD italic, underline, strikeOut, charSet, outPrecision, clipPrecision, quality, pitch;
    std::string face;

    bool operator==(const FontArgs& o) const {
        return height == o.height && width == o.width && escapement == o.escapement &&
               orientation == o.orientation && weight == o.weight && italic == o.italic &&
               underline == o.underline && strikeOut == o.strikeOut && charSet == o.charSet &&
               outPrecision == o.outPrecision && clipPrecision == o.clipPrecision &&
               quality == o.quality && pitch == o.pitch && face == o.face;
    }
};

struct Drawing {
    int64_t liveObjects = 0;     // created by the DLL and not yet deleted
    int64_t selectedObjects = 0; // of those, the ones some DC holds
    int64_t created = 0;
    int64_t deleted = 0;
    int64_t selections = 0;
    int64_t deletedWhileSelected = 0;
    int64_t foreignDeletes = 0; // deletes of objects the DLL did not create
    int64_t openPaints = 0;     // GetDC without its ReleaseDC
    int64_t paints = 0;
    RECT firstFill = {}; // the first FillRect of the latest paint
    RECT paintClient = {};
    // The objects the latest paint created, in order (kept per paint, so a
    // long session does not grow them).
    std::vector<COLORREF> brushes;
    std::vector<PenArgs> pens;
    std::vector<FontArgs> fonts;
};

// Counts the module's calls from now on; false if it lacks one of the imports.
bool watchDrawing(HMODULE module);
Drawing drawing();
// Starts the ledger again from nothing: objects alive now become foreign.
void resetDrawing();
// gdi32 imports of the module that create objects and are not counted.
std::vector<std::string> uncountedCreators(HMODULE module);

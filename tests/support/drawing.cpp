/*
 * Keeps a ledger of the drawing calls one module makes. watchDrawing points the module's imports
 * at the counted wrappers and keeps the real functions in the real pointers; each wrapper forwards
 * its call and updates drawObjects and drawCounts under drawMutex. Creations enter a handle in the
 * map, selections mark it and deletions remove it, while GetDC starts the record of a new paint.
 * Tests read the result as a copy through drawing and start afresh with resetDrawing.
 */
#include "drawing.h"

#include "imports.h"

#include <map>
#include <mutex>

namespace {

using BrushFn = HBRUSH(WINAPI*)(COLORREF);
using PenFn = HPEN(WINAPI*)(int, int, COLORREF);
using FontFn = HFONT(WINAPI*)(int, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                              DWORD, DWORD, LPCSTR);
using SelectFn = HGDIOBJ(WINAPI*)(HDC, HGDIOBJ);
using DeleteFn = BOOL(WINAPI*)(HGDIOBJ);
using RegionFn = HRGN(WINAPI*)(int, int, int, int);
using GetDcFn = HDC(WINAPI*)(HWND);
using ReleaseDcFn = int(WINAPI*)(HWND, HDC);
using FillRectFn = int(WINAPI*)(HDC, const RECT*, HBRUSH);

std::mutex drawMutex;
std::map<HGDIOBJ, bool> drawObjects; // the DLL's live objects, and whether a DC holds each
Drawing drawCounts;
int fillsThisPaint = 0;
BrushFn realBrush;
PenFn realPen;
FontFn realFont;
SelectFn realSelect;
DeleteFn realDelete;
RegionFn realRegion;
GetDcFn realGetDc;
ReleaseDcFn realReleaseDc;
FillRectFn realFillRect;

// The caller must already hold drawMutex, which isn't recursive. A null handle from a failed
// creation is returned without being counted.
template <typename H> H noteCreated(H object) {
    if (object != nullptr) {
        drawObjects[object] = false;
        ++drawCounts.created;
        ++drawCounts.liveObjects;
    }
    return object;
}

HBRUSH WINAPI countedBrush(COLORREF colour) {
    HBRUSH brush = realBrush(colour);
    std::lock_guard<std::mutex> lock(drawMutex);
    drawCounts.brushes.push_back(colour);
    return noteCreated(brush);
}

HPEN WINAPI countedPen(int style, int width, COLORREF colour) {
    HPEN pen = realPen(style, width, colour);
    std::lock_guard<std::mutex> lock(drawMutex);
    drawCounts.pens.push_back({style, width, colour});
    return noteCreated(pen);
}

HFONT WINAPI countedFont(int height, int width, int escapement, int orientation, int weight,
                         DWORD italic, DWORD underline, DWORD strikeOut, DWORD charSet,
                         DWORD outPrecision, DWORD clipPrecision, DWORD quality, DWORD pitch,
                         LPCSTR face) {
    HFONT font = realFont(height, width, escapement, orientation, weight, italic, underline,
                          strikeOut, charSet, outPrecision, clipPrecision, quality, pitch, face);
    std::lock_guard<std::mutex> lock(drawMutex);
    drawCounts.fonts.push_back({height, width, escapement, orientation, weight, italic, underline,
                                strikeOut, charSet, outPrecision, clipPrecision, quality, pitch,
                                face != nullptr ? face : ""});
    return noteCreated(font);
}

// Handles missing from the map, such as stock objects, are ignored, and so is a repeat of the same
// state, which keeps selectedObjects equal to the number of marked entries.
void setSelected(HGDIOBJ object, bool selected) {
    auto it = drawObjects.find(object);
    if (it != drawObjects.end() && it->second != selected) {
        it->second = selected;
        drawCounts.selectedObjects += selected ? 1 : -1;
    }
}

HGDIOBJ WINAPI countedSelect(HDC hdc, HGDIOBJ object) {
    HGDIOBJ previous = realSelect(hdc, object);
    std::lock_guard<std::mutex> lock(drawMutex);
    ++drawCounts.selections;
    // The old object is released before the new one is marked, so selecting the same object again
    // leaves it marked. Example: pen A over a stock pen gives 1, B over A stays at 1, and the
    // stock pen put back gives 0.
    setSelected(previous, false);
    setSelected(object, true);
    return previous;
}

BOOL WINAPI countedDelete(HGDIOBJ object) {
    {
        // The entry goes before the real delete: once the object is gone, the system may hand the
        // same handle value to another thread's new object, whose entry would then be erased.
        std::lock_guard<std::mutex> lock(drawMutex);
        auto it = drawObjects.find(object);
        if (it != drawObjects.end()) {
            // A marked object leaves the map here, so its share of selectedObjects has to be taken
            // off too.
            if (it->second) {
                ++drawCounts.deletedWhileSelected;
                --drawCounts.selectedObjects;
            }
            drawObjects.erase(it);
            --drawCounts.liveObjects;
        } else {
            ++drawCounts.foreignDeletes;
        }
        ++drawCounts.deleted;
    }
    return realDelete(object);
}

HRGN WINAPI countedRegion(int left, int top, int right, int bottom) {
    HRGN region = realRegion(left, top, right, bottom);
    std::lock_guard<std::mutex> lock(drawMutex);
    return noteCreated(region);
}

// A paint draws through the window's DC from GetDC to its ReleaseDC.
HDC WINAPI countedGetDc(HWND hwnd) {
    HDC hdc = realGetDc(hwnd);
    std::lock_guard<std::mutex> lock(drawMutex);
    ++drawCounts.openPaints;
    ++drawCounts.paints;
    GetClientRect(hwnd, &drawCounts.paintClient);
    // The fill count and the argument lists describe one paint, so they restart here; the running
    // totals carry on.
    fillsThisPaint = 0;
    drawCounts.brushes.clear();
    drawCounts.pens.clear();
    drawCounts.fonts.clear();
    return hdc;
}

int WINAPI countedReleaseDc(HWND hwnd, HDC hdc) {
    {
        std::lock_guard<std::mutex> lock(drawMutex);
        --drawCounts.openPaints;
    }
    return realReleaseDc(hwnd, hdc);
}

int WINAPI countedFillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    {
        std::lock_guard<std::mutex> lock(drawMutex);
        // The counter advances on every fill, so only the first after GetDC, which sees 0, can set
        // firstFill.
        if (fillsThisPaint++ == 0 && rect != nullptr) {
            drawCounts.firstFill = *rect;
        }
    }
    return realFillRect(hdc, rect, brush);
}

} // namespace

bool watchDrawing(HMODULE module) {
    bool all = hookAs(module, "gdi32.dll", "CreateSolidBrush", countedBrush, realBrush);
    // The hook stands left of the && so that it is installed even when an earlier one failed; the
    // other way round, the first missing import would leave the rest unwatched.
    all = hookAs(module, "gdi32.dll", "CreatePen", countedPen, realPen) && all;
    all = hookAs(module, "gdi32.dll", "CreateFontA", countedFont, realFont) && all;
    all = hookAs(module, "gdi32.dll", "SelectObject", countedSelect, realSelect) && all;
    all = hookAs(module, "gdi32.dll", "DeleteObject", countedDelete, realDelete) && all;
    all = hookAs(module, "gdi32.dll", "CreateRectRgn", countedRegion, realRegion) && all;
    all = hookAs(module, "user32.dll", "GetDC", countedGetDc, realGetDc) && all;
    all = hookAs(module, "user32.dll", "ReleaseDC", countedReleaseDc, realReleaseDc) && all;
    return hookAs(module, "user32.dll", "FillRect", countedFillRect, realFillRect) && all;
}

Drawing drawing() {
    std::lock_guard<std::mutex> lock(drawMutex);
    return drawCounts;
}

// Call this between paints: a ReleaseDC that follows it would take openPaints from 0 to -1. Later
// deletes of forgotten objects find no entry, so liveObjects doesn't go negative.
void resetDrawing() {
    std::lock_guard<std::mutex> lock(drawMutex);
    drawObjects.clear();
    drawCounts = Drawing{};
    fillsThisPaint = 0;
}

// Also lists the user32 calls that hand out a DC without being counted. The names here must be
// kept in step with the hooks in watchDrawing.
std::vector<std::string> uncountedCreators(HMODULE module) {
    std::vector<std::string> names;
    for (const Import& import : importsOf(module)) {
        const bool gdi = _stricmp(import.dll.c_str(), "gdi32.dll") == 0;
        const bool user = _stricmp(import.dll.c_str(), "user32.dll") == 0;
        // Matches by prefix, so CreateFontIndirectA would be listed while CreateFontA is let
        // through as counted.
        const bool creates = gdi && import.name.rfind("Create", 0) == 0;
        const bool takesDc = user && (import.name == "GetDC" || import.name == "GetDCEx" ||
                                      import.name == "GetWindowDC");
        const bool counted = import.name == "CreateSolidBrush" || import.name == "CreatePen" ||
                             import.name == "CreateFontA" || import.name == "CreateRectRgn" ||
                             import.name == "GetDC";
        if ((creates || takesDc) && !counted) {
            names.push_back(import.dll + "!" + import.name);
        }
    }
    return names;
}

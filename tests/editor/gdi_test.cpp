// Drawing objects, counted through the DLL's own imports: GetGuiResources
// answers 0 under Wine, so the test rewrites the DLL's import address table
// entries for the gdi32 object calls to wrappers that log and forward.
#include "harness.h"
#include "imports.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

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

struct PenArgs {
    int style, width;
    COLORREF colour;
    bool operator==(const PenArgs& o) const {
        return style == o.style && width == o.width && colour == o.colour;
    }
};

struct Log {
    std::set<HGDIOBJ> live;     // created by the DLL and not yet deleted
    std::set<HGDIOBJ> selected; // of those, the ones some DC holds
    std::vector<COLORREF> brushes;
    std::vector<PenArgs> pens;
    std::vector<FontArgs> fonts;
    int created = 0;
    int deleted = 0;
    int selections = 0;
    int deletedWhileSelected = 0;
    int foreignDeletes = 0;
} g_log;

void created(HGDIOBJ object) {
    if (object != nullptr) {
        g_log.live.insert(object);
        ++g_log.created;
    }
}

HBRUSH WINAPI countedBrush(COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    g_log.brushes.push_back(colour);
    created(brush);
    return brush;
}

HPEN WINAPI countedPen(int style, int width, COLORREF colour) {
    HPEN pen = CreatePen(style, width, colour);
    g_log.pens.push_back({style, width, colour});
    created(pen);
    return pen;
}

HFONT WINAPI countedFont(int height, int width, int escapement, int orientation, int weight,
                         DWORD italic, DWORD underline, DWORD strikeOut, DWORD charSet,
                         DWORD outPrecision, DWORD clipPrecision, DWORD quality, DWORD pitch,
                         LPCSTR face) {
    HFONT font = CreateFontA(height, width, escapement, orientation, weight, italic, underline,
                             strikeOut, charSet, outPrecision, clipPrecision, quality, pitch, face);
    g_log.fonts.push_back({height, width, escapement, orientation, weight, italic, underline,
                           strikeOut, charSet, outPrecision, clipPrecision, quality, pitch,
                           face != nullptr ? face : ""});
    created(font);
    return font;
}

HGDIOBJ WINAPI countedSelect(HDC hdc, HGDIOBJ object) {
    HGDIOBJ previous = SelectObject(hdc, object);
    ++g_log.selections;
    g_log.selected.erase(previous);
    if (g_log.live.count(object) != 0) {
        g_log.selected.insert(object);
    }
    return previous;
}

BOOL WINAPI countedDelete(HGDIOBJ object) {
    if (g_log.live.erase(object) == 0) {
        ++g_log.foreignDeletes;
    }
    g_log.deletedWhileSelected += int(g_log.selected.erase(object));
    ++g_log.deleted;
    return DeleteObject(object);
}

bool hook(HMODULE module, const char* name, const void* replacement) {
    return hookImport(module, "gdi32.dll", name, replacement) != nullptr;
}

class EditorGdi : public ::testing::Test {
  protected:
    void SetUp() override {
        g_log = Log{};
        HMODULE m = plugin.module();
        ASSERT_TRUE(hook(m, "CreateSolidBrush", reinterpret_cast<const void*>(countedBrush)));
        ASSERT_TRUE(hook(m, "CreatePen", reinterpret_cast<const void*>(countedPen)));
        ASSERT_TRUE(hook(m, "CreateFontA", reinterpret_cast<const void*>(countedFont)));
        ASSERT_TRUE(hook(m, "SelectObject", reinterpret_cast<const void*>(countedSelect)));
        ASSERT_TRUE(hook(m, "DeleteObject", reinterpret_cast<const void*>(countedDelete)));
        ASSERT_EQ(plugin.open(), 1);
        hwnd = editorWindow();
        ASSERT_NE(hwnd, nullptr);
        UpdateWindow(hwnd);
    }

    // After a paint nothing the DLL made is alive or still selected.
    void expectClean(const char* when) {
        EXPECT_TRUE(g_log.live.empty()) << when << ": " << g_log.live.size() << " objects alive";
        EXPECT_TRUE(g_log.selected.empty()) << when;
        EXPECT_EQ(g_log.deletedWhileSelected, 0) << when;
        EXPECT_EQ(g_log.foreignDeletes, 0) << when;
        EXPECT_EQ(g_log.created, g_log.deleted) << when;
    }

    Plugin plugin;
    HWND hwnd = nullptr;
};

TEST_F(EditorGdi, EachPaintMakesItsObjectsWithTheGivenAttributes) {
    for (bool on : {true, false}) {
        g_log = Log{};
        repaint(hwnd);
        expectClean(on ? "power on" : "power off");
        const std::vector<COLORREF> brushes = {RGB(15, 15, 15), RGB(255, 60, 150), RGB(40, 40, 40),
                                               on ? RGB(255, 70, 160) : RGB(60, 60, 60)};
        EXPECT_EQ(g_log.brushes, brushes);
        const std::vector<PenArgs> pens = {{PS_SOLID, 3, RGB(90, 90, 90)},
                                           {PS_SOLID, 5, RGB(255, 80, 160)}};
        EXPECT_TRUE(g_log.pens == pens);
        auto font = [](int height, int weight) {
            return FontArgs{height, 0, 0, 0, weight, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Segoe UI"};
        };
        const std::vector<FontArgs> fonts = {font(34, 700), font(18, 400), font(18, 400),
                                             font(18, 700)};
        EXPECT_TRUE(g_log.fonts == fonts);
        EXPECT_GT(g_log.selections, 0);
        mouse(hwnd, WM_LBUTTONDOWN, 200, 340); // power off for the second round
    }
}

TEST_F(EditorGdi, ManyPaintsAndOpensLeaveNothingBehind) {
    g_log = Log{};
    for (int i = 0; i < 300; ++i) {
        plugin.setAmount(float(i % 101) / 100.0f);
        if (i % 3 == 0) {
            mouse(hwnd, WM_LBUTTONDOWN, 200, 340);
        }
        repaint(hwnd);
        expectClean("paint");
        if (HasFailure()) {
            return;
        }
    }
    EXPECT_EQ(g_log.created, 300 * 10);

    for (int i = 0; i < 100; ++i) {
        plugin.close();
        ASSERT_EQ(plugin.open(), 1);
        hwnd = editorWindow();
        ASSERT_NE(hwnd, nullptr);
        UpdateWindow(hwnd);
        pump(0);
        expectClean("open and close");
        if (HasFailure()) {
            return;
        }
    }
    EXPECT_GE(g_log.created, 400 * 10);
}

} // namespace

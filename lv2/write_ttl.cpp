// Writes the bundle's Turtle files from the port and preset tables in ports.h,
// the descriptions in about.h and the project's name and version, so no
// number or text is written twice. Run by
// the build:
//
//   thudmore-lv2-ttl BUNDLE_DIR NAME VERSION BINARY UI_BINARY
//
// writes BUNDLE_DIR/manifest.ttl, thudmore.ttl, presets.ttl and thudmore_ui.ttl. A resource
// the bundle gains adds its entry to manifestEntries and its statements about
// the plug-in to pluginStatements, as the window (thudmore_ui.ttl) does.
#include "about.h"
#include "ports.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace thudmore_lv2;

const char* const kPrefixes = "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                              "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
                              "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                              "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
                              "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
                              "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                              "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                              "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
                              "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

// The stereo pairs, which hosts show as one input and one output. Permanent,
// like the port symbols.
const char* const kInputGroupUri = "urn:orvelle:thudmore#stereo-in";
const char* const kOutputGroupUri = "urn:orvelle:thudmore#stereo-out";

// What a host shows beside each port's name.
const char* comment(Port p) {
    switch (p) {
    case kInL:
        return "The left input; the effect plays the mono sum of both inputs.";
    case kInR:
        return "The right input; the effect plays the mono sum of both inputs.";
    case kOutL:
        return "The left side: the mono sum and its shorter echo, soft-clipped.";
    case kOutR:
        return "The right side: the mono sum and its longer echo, soft-clipped.";
    case kAmount:
        return "How long and loud both echoes are: at 0 only the soft-clipped mono sum, at 1 "
               "the widest.";
    case kPower:
        return "Off plays the plain mono sum on both sides.";
    case kPortCount:
        break;
    }
    return "";
}

// Each name serves twice, as the relative rdfs:seeAlso link in the manifest and as the path main
// writes to, so the links and the files cannot drift apart.
const char* const kPluginFile = "thudmore.ttl";
const char* const kPresetFile = "presets.ttl";
const char* const kUiFile = "thudmore_ui.ttl";

// The shortest decimal that reads back as the same float, with a point or an
// exponent (1e-05: Turtle reads that as a double), so Turtle never takes it for
// an integer.
std::string number(float value) {
    char text[32];
    // Nine significant digits are enough to tell any two floats apart, so a finite value matches
    // by the last pass at the latest. 0.1f stops at the first: "0.1" reads back as the same float,
    // although the double passed to snprintf is slightly larger.
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) {
            break;
        }
    }
    std::string s = text;
    // 1.0f prints as "1" and becomes "1.0"; 100.0f prints as "1e+02" with one digit, which already
    // reads as a double and stays as it is.
    if (s.find_first_of(".e") == std::string::npos) {
        s += ".0";
    }
    return s;
}

std::string uri(const char* u) {
    return std::string("<") + u + ">";
}

// The text goes in unescaped, so it must hold no double quote, backslash or line break.
std::string quoted(const char* text) {
    return std::string("\"") + text + "\"";
}

// All three parts must be given, but only minor and micro reach the Turtle.
struct Version {
    int major = 0;
    int minor = 0;
    int micro = 0;
};

// The %c catches anything after the third number: "1.2.3" converts three fields and passes,
// "1.2.3-rc1" converts four and "1.2" two, and both fail. %d accepts a sign, hence the range
// checks. On failure v may be partly filled.
bool parseVersion(const std::string& text, Version& v) {
    char tail = 0;
    return std::sscanf(text.c_str(), "%d.%d.%d%c", &v.major, &v.minor, &v.micro, &tail) == 3 &&
           v.minor >= 0 && v.micro >= 0;
}

// Each entry is a complete Turtle subject with its own full stop, so entries can be added or
// reordered freely.
std::vector<std::string> manifestEntries(const std::string& binary, const std::string& uiBinary) {
    std::vector<std::string> entries;
    entries.push_back(uri(kPluginUri) + "\n    a lv2:Plugin ;\n    lv2:binary <" + binary +
                      "> ;\n    rdfs:seeAlso <" + kPluginFile + "> .\n");
    entries.push_back(uri(kUiUri) + "\n    a ui:X11UI ;\n    ui:binary <" + uiBinary +
                      "> ;\n    rdfs:seeAlso <" + kUiFile + "> .\n");
    for (const PresetInfo& preset : kPresets) {
        entries.push_back(uri(preset.uri) + "\n    a pset:Preset ;\n    lv2:appliesTo " +
                          uri(kPluginUri) + " ;\n    rdfs:seeAlso <" + kPresetFile + "> .\n");
    }
    return entries;
}

std::string port(const PortInfo& p) {
    std::ostringstream out;
    switch (p.kind) {
    case PortKind::audioIn:
        out << "a lv2:InputPort , lv2:AudioPort ;";
        break;
    case PortKind::audioOut:
        out << "a lv2:OutputPort , lv2:AudioPort ;";
        break;
    case PortKind::controlIn:
        out << "a lv2:InputPort , lv2:ControlPort ;";
        break;
    }
    out << "\n        lv2:index " << p.index << " ;\n        lv2:symbol " << quoted(p.symbol)
        << " ;\n        lv2:name " << quoted(p.name) << " ;\n        rdfs:comment "
        << quoted(comment(p.index));
    if (p.kind != PortKind::controlIn) {
        const bool left = p.index == kInL || p.index == kOutL;
        out << " ;\n        pg:group "
            << uri(p.kind == PortKind::audioIn ? kInputGroupUri : kOutputGroupUri)
            << " ;\n        lv2:designation " << (left ? "pg:left" : "pg:right");
    }
    if (p.kind == PortKind::controlIn) {
        out << " ;\n        lv2:default " << number(p.defaultValue) << " ;\n        lv2:minimum "
            << number(p.minimum) << " ;\n        lv2:maximum " << number(p.maximum);
        if (p.toggled) {
            out << " ;\n        lv2:portProperty lv2:toggled";
        }
    }
    return out.str();
}

std::vector<std::string> pluginStatements(const std::string& name, const Version& v) {
    std::vector<std::string> statements = {
        "a lv2:Plugin , lv2:SpatialPlugin , doap:Project",
        "doap:name " + quoted(name.c_str()),
        "doap:shortdesc " + quoted(thudmore::kShortDescription),
        "doap:license <http://opensource.org/licenses/mit>",
        "doap:maintainer [\n        foaf:name " + quoted(thudmore::kVendorName) + "\n    ]",
        "lv2:minorVersion " + std::to_string(v.minor),
        "lv2:microVersion " + std::to_string(v.micro),
        "rdfs:comment " + quoted(thudmore::kDescription),
        "lv2:optionalFeature lv2:hardRTCapable",
        "ui:ui " + uri(kUiUri),
        "pg:mainInput " + uri(kInputGroupUri),
        "pg:mainOutput " + uri(kOutputGroupUri),
    };
    std::string ports = "lv2:port [\n        ";
    for (uint32_t i = 0; i < kPortCount; ++i) {
        ports += port(kPorts[i]);
        ports += i + 1 < kPortCount ? "\n    ] , [\n        " : "\n    ]";
    }
    statements.push_back(ports);
    return statements;
}

// Three statements end in " ;", " ;" and " .". The list must not be empty, or the subject would
// stand without a full stop.
std::string subject(const char* u, const std::vector<std::string>& statements) {
    std::string text = uri(u);
    for (size_t i = 0; i < statements.size(); ++i) {
        text += "\n    " + statements[i] + (i + 1 < statements.size() ? " ;" : " .\n");
    }
    return text;
}

// The two stereo pairs; the output is made from the input.
std::string groups() {
    return subject(kInputGroupUri, {"a pg:StereoGroup , pg:InputGroup", "lv2:name \"Input\"",
                                    "lv2:symbol \"stereo_in\""}) +
           "\n" +
           subject(kOutputGroupUri,
                   {"a pg:StereoGroup , pg:OutputGroup", "lv2:name \"Output\"",
                    "lv2:symbol \"stereo_out\"", "pg:source " + uri(kInputGroupUri)});
}

// The window runs only on the host's idle calls; everything else it uses
// where the host offers it. Its size is fixed at instantiation and hosts read
// it from the window, so ui:resize (deprecated in LV2 1.18) is not asked for;
// a host that passes it anyway is told the size.
std::vector<std::string> uiStatements() {
    return {"a ui:X11UI", "lv2:requiredFeature ui:idleInterface",
            "lv2:optionalFeature ui:parent , ui:touch , urid:map , opts:options",
            "lv2:extensionData ui:idleInterface", "opts:supportedOption ui:scaleFactor"};
}

// A preset sets both controls: the amount from its table row, and the power at the port's maximum
// whichever preset it is. Symbols and that maximum come from kPorts, so they follow a change
// there.
std::string presets() {
    std::string text;
    for (const PresetInfo& preset : kPresets) {
        text +=
            subject(preset.uri,
                    {"a pset:Preset", "lv2:appliesTo " + uri(kPluginUri),
                     "rdfs:label " + quoted(preset.label),
                     "lv2:port [\n        lv2:symbol " + quoted(kPorts[kAmount].symbol) +
                         " ;\n        pset:value " + number(preset.amount) +
                         "\n    ] , [\n        lv2:symbol " + quoted(kPorts[kPower].symbol) +
                         " ;\n        pset:value " + number(kPorts[kPower].maximum) + "\n    ]"});
        text += "\n";
    }
    return text;
}

bool write(const std::string& path, const std::string& body) {
    // Binary mode keeps line ends as "\n" on every platform. The directory must already exist, as
    // ofstream creates only the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "# Written by the build (lv2/write_ttl.cpp) from lv2/ports.h.\n\n" << kPrefixes << body;
    // Closing flushes the buffer, so a full disk may show only here; the test has to come after
    // it. A failed open is caught by the same test, since the stream stays in its failed state.
    out.close();
    if (!out) {
        std::fprintf(stderr, "thudmore-lv2-ttl: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Version version;
    if (argc != 6 || !parseVersion(argv[3], version)) {
        std::fputs("usage: thudmore-lv2-ttl BUNDLE_DIR NAME MAJOR.MINOR.MICRO BINARY UI_BINARY\n",
                   stderr);
        return 2;
    }
    const std::string dir = argv[1];
    std::string manifest;
    for (const std::string& entry : manifestEntries(argv[4], argv[5])) {
        manifest += entry + "\n";
    }
    const bool ok =
        write(dir + "/manifest.ttl", manifest) &&
        write(dir + "/" + kPluginFile,
              subject(kPluginUri, pluginStatements(argv[2], version)) + "\n" + groups()) &&
        write(dir + "/" + kPresetFile, presets()) &&
        write(dir + "/" + kUiFile, subject(kUiUri, uiStatements()));
    return ok ? 0 : 1;
}

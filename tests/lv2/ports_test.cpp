// The bundle's description as lilv loads it against the tables in ports.h:
// what lv2_validate cannot see (a duplicate index, a default outside its
// range, a string where a number belongs) and what hosts act on.
#include "float_bits.h"
#include "lilv_world.h"
#include "ports.h"

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/presets/presets.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using lv2test::Node;
using namespace thudmore_lv2;

constexpr const char* kRdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
constexpr const char* kRdfsComment = "http://www.w3.org/2000/01/rdf-schema#comment";
constexpr const char* kRdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";

class Bundle : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(plugin(), nullptr) << "no " << kPluginUri << " in " LV2_BUNDLE;
    }
    const LilvPlugin* plugin() const { return world_.plugin(); }
    bool has(const LilvNode* subject, const char* predicate, const char* object) const {
        Node p(world_.uri(predicate));
        Node o(world_.uri(object));
        return lilv_world_ask(world_.get(), subject, p.get(), o.get());
    }
    // The one object of subject's predicate, null unless there is exactly one.
    LilvNode* single(const LilvNode* subject, const char* predicate) const {
        Node p(world_.uri(predicate));
        LilvNodes* all = lilv_world_find_nodes(world_.get(), subject, p.get(), nullptr);
        LilvNode* one =
            lilv_nodes_size(all) == 1 ? lilv_node_duplicate(lilv_nodes_get_first(all)) : nullptr;
        lilv_nodes_free(all);
        return one;
    }

    lv2test::World world_;
};

// A number where the table has one, with the table's bits.
void expectNumber(const LilvNode* node, float want, const std::string& what) {
    ASSERT_NE(node, nullptr) << what << " missing";
    ASSERT_TRUE(lilv_node_is_float(node) || lilv_node_is_int(node))
        << what << " is not a number: " << lilv_node_as_string(node);
    EXPECT_EQ(bitsOf(lilv_node_as_float(node)), bitsOf(want))
        << what << ": " << lilv_node_as_string(node) << ", table " << want;
}

TEST_F(Bundle, PortsAreTheTable) {
    ASSERT_TRUE(lilv_plugin_verify(plugin()));
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin()), uint32_t{kPortCount});
    // As many port descriptions as indexes: two ports on one index fail here.
    {
        Node port(world_.uri(LV2_CORE__port));
        LilvNodes* ports =
            lilv_world_find_nodes(world_.get(), lilv_plugin_get_uri(plugin()), port.get(), nullptr);
        EXPECT_EQ(lilv_nodes_size(ports), unsigned{kPortCount});
        lilv_nodes_free(ports);
    }
    Node audio(world_.uri(LV2_CORE__AudioPort));
    Node control(world_.uri(LV2_CORE__ControlPort));
    Node input(world_.uri(LV2_CORE__InputPort));
    Node output(world_.uri(LV2_CORE__OutputPort));
    Node toggled(world_.uri(LV2_CORE__toggled));
    for (const PortInfo& want : kPorts) {
        SCOPED_TRACE(want.symbol);
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin(), want.index);
        ASSERT_NE(port, nullptr);
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin(), port)), want.symbol);
        Node name(lilv_port_get_name(plugin(), port));
        ASSERT_TRUE(name);
        EXPECT_STREQ(lilv_node_as_string(name.get()), want.name);
        const bool isControl = want.kind == PortKind::controlIn;
        EXPECT_EQ(lilv_port_is_a(plugin(), port, audio.get()), !isControl);
        EXPECT_EQ(lilv_port_is_a(plugin(), port, control.get()), isControl);
        EXPECT_EQ(lilv_port_is_a(plugin(), port, input.get()), want.kind != PortKind::audioOut);
        EXPECT_EQ(lilv_port_is_a(plugin(), port, output.get()), want.kind == PortKind::audioOut);
        EXPECT_EQ(lilv_port_has_property(plugin(), port, toggled.get()), want.toggled);
        Node def, min, max;
        lilv_port_get_range(plugin(), port, def.out(), min.out(), max.out());
        if (isControl) {
            expectNumber(def.get(), want.defaultValue, "default");
            expectNumber(min.get(), want.minimum, "minimum");
            expectNumber(max.get(), want.maximum, "maximum");
        } else {
            EXPECT_FALSE(def || min || max) << "an audio port with a range";
        }
    }
}

// The host's own bypass stays the host's: no port is lv2:enabled, and no
// latency is reported, since the delay is the effect.
TEST_F(Bundle, NeitherBypassNorLatencyPort) {
    Node input(world_.uri(LV2_CORE__InputPort));
    Node enabled(world_.uri(LV2_CORE_PREFIX "enabled"));
    EXPECT_EQ(lilv_plugin_get_port_by_designation(plugin(), input.get(), enabled.get()), nullptr);
    EXPECT_FALSE(lilv_plugin_has_latency(plugin()));
}

TEST_F(Bundle, DescribesThePlugin) {
    const LilvNode* uri = lilv_plugin_get_uri(plugin());
    Node name(lilv_plugin_get_name(plugin()));
    ASSERT_TRUE(name);
    EXPECT_STREQ(lilv_node_as_string(name.get()), THUDMORE_NAME);
    Node author(lilv_plugin_get_author_name(plugin()));
    ASSERT_TRUE(author);
    EXPECT_STREQ(lilv_node_as_string(author.get()), "Orvelle");
    // There is no address to give (decisions.md).
    Node email(lilv_plugin_get_author_email(plugin()));
    Node homepage(lilv_plugin_get_author_homepage(plugin()));
    EXPECT_FALSE(email || homepage);
    EXPECT_TRUE(has(uri, kRdfType, LV2_CORE__SpatialPlugin));
    EXPECT_TRUE(
        has(uri, "http://usefulinc.com/ns/doap#license", "http://opensource.org/licenses/mit"));

    // The major version is in no file: a new major version is a new URI.
    Node minor(single(uri, LV2_CORE__minorVersion));
    Node micro(single(uri, LV2_CORE__microVersion));
    ASSERT_TRUE(minor && micro);
    ASSERT_TRUE(lilv_node_is_int(minor.get()) && lilv_node_is_int(micro.get()));
    EXPECT_EQ(lilv_node_as_int(minor.get()), THUDMORE_VERSION_MINOR);
    EXPECT_EQ(lilv_node_as_int(micro.get()), THUDMORE_VERSION_MICRO);

    // The description a host shows says how to report a problem.
    Node comment(single(uri, kRdfsComment));
    ASSERT_TRUE(comment);
    EXPECT_NE(std::string(lilv_node_as_string(comment.get())).find("To report a problem"),
              std::string::npos);

    // Real-time safe, and nothing asked of the host.
    Node hardRt(world_.uri(LV2_CORE__hardRTCapable));
    LilvNodes* optional = lilv_plugin_get_optional_features(plugin());
    EXPECT_TRUE(lilv_nodes_contains(optional, hardRt.get()));
    lilv_nodes_free(optional);
    LilvNodes* required = lilv_plugin_get_required_features(plugin());
    EXPECT_EQ(lilv_nodes_size(required), 0u);
    lilv_nodes_free(required);
}

// The host's preset menu: the table's presets, by label, each setting the
// amount and turning the power on.
TEST_F(Bundle, FactoryPresetsAreTheTable) {
    Node presetClass(world_.uri(LV2_PRESETS__Preset));
    LilvNodes* related = lilv_plugin_get_related(plugin(), presetClass.get());
    EXPECT_EQ(lilv_nodes_size(related), sizeof kPresets / sizeof kPresets[0]);
    for (const PresetInfo& want : kPresets) {
        SCOPED_TRACE(want.uri);
        Node preset(world_.uri(want.uri));
        ASSERT_TRUE(lilv_nodes_contains(related, preset.get()));
        ASSERT_GE(lilv_world_load_resource(world_.get(), preset.get()), 0);
        Node label(single(preset.get(), kRdfsLabel));
        ASSERT_TRUE(label);
        EXPECT_STREQ(lilv_node_as_string(label.get()), want.label);

        Node portPredicate(world_.uri(LV2_CORE__port));
        LilvNodes* ports =
            lilv_world_find_nodes(world_.get(), preset.get(), portPredicate.get(), nullptr);
        EXPECT_EQ(lilv_nodes_size(ports), 2u);
        int seen = 0;
        LILV_FOREACH(nodes, i, ports) {
            const LilvNode* port = lilv_nodes_get(ports, i);
            Node symbol(single(port, LV2_CORE__symbol));
            Node value(single(port, LV2_PRESETS__value));
            ASSERT_TRUE(symbol);
            const std::string s = lilv_node_as_string(symbol.get());
            if (s == kPorts[kAmount].symbol) {
                expectNumber(value.get(), want.amount, "amount");
                ++seen;
            } else if (s == kPorts[kPower].symbol) {
                expectNumber(value.get(), kPorts[kPower].maximum, "power");
                ++seen;
            } else {
                ADD_FAILURE() << "a value for port " << s;
            }
        }
        EXPECT_EQ(seen, 2);
        lilv_nodes_free(ports);
    }
    lilv_nodes_free(related);
}

// Hosts that list presets as the files have them show them by amount: each
// file names the presets in the table's order, which ports.h holds to the
// amount's.
TEST(BundleFiles, PresetsInOrderOfAmount) {
    for (const char* name : {"manifest.ttl", "presets.ttl"}) {
        SCOPED_TRACE(name);
        std::ifstream in(std::string(LV2_BUNDLE "/") + name);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        ASSERT_FALSE(text.empty());
        size_t at = 0;
        for (const PresetInfo& preset : kPresets) {
            const size_t found = text.find(std::string("<") + preset.uri + ">");
            ASSERT_NE(found, std::string::npos) << preset.uri;
            EXPECT_GE(found, at) << preset.uri << " comes before the preset above it";
            at = found;
        }
    }
}

// What a host shows and groups: the short description, a comment on every
// port, and the audio ports as one stereo input and one stereo output (whose
// URIs, written out here, are as permanent as the port symbols); the controls
// in no group.
TEST_F(Bundle, StereoPairsAndDescriptions) {
    const LilvNode* uri = lilv_plugin_get_uri(plugin());
    Node shortdescPredicate(world_.uri("http://usefulinc.com/ns/doap#shortdesc"));
    LilvNodes* shortdescs = lilv_plugin_get_value(plugin(), shortdescPredicate.get());
    ASSERT_EQ(lilv_nodes_size(shortdescs), 1u);
    Node shortdesc(lilv_node_duplicate(lilv_nodes_get_first(shortdescs)));
    lilv_nodes_free(shortdescs);
    EXPECT_TRUE(lilv_node_is_string(shortdesc.get()));
    EXPECT_STRNE(lilv_node_as_string(shortdesc.get()), "");

    constexpr const char* in = "urn:orvelle:thudmore#stereo-in";
    constexpr const char* out = "urn:orvelle:thudmore#stereo-out";
    struct Member {
        Port port;
        const char* group;    // null: none
        const char* position; // its lv2:designation
    };
    const Member members[] = {
        {kInL, in, LV2_PORT_GROUPS__left},   {kInR, in, LV2_PORT_GROUPS__right},
        {kOutL, out, LV2_PORT_GROUPS__left}, {kOutR, out, LV2_PORT_GROUPS__right},
        {kAmount, nullptr, nullptr},         {kPower, nullptr, nullptr},
    };
    Node groupPredicate(world_.uri(LV2_PORT_GROUPS__group));
    Node commentPredicate(world_.uri(kRdfsComment));
    Node designationPredicate(world_.uri(LV2_CORE__designation));
    for (const Member& want : members) {
        SCOPED_TRACE(kPorts[want.port].symbol);
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin(), want.port);
        ASSERT_NE(port, nullptr);
        Node comment(lilv_port_get(plugin(), port, commentPredicate.get()));
        ASSERT_TRUE(comment);
        EXPECT_TRUE(lilv_node_is_string(comment.get()));
        EXPECT_GT(std::string(lilv_node_as_string(comment.get())).size(), 10u);
        Node group(lilv_port_get(plugin(), port, groupPredicate.get()));
        Node designation(lilv_port_get(plugin(), port, designationPredicate.get()));
        if (want.group == nullptr) {
            EXPECT_FALSE(group || designation);
            continue;
        }
        ASSERT_TRUE(group && designation);
        EXPECT_TRUE(lilv_node_is_uri(group.get()));
        EXPECT_STREQ(lilv_node_as_uri(group.get()), want.group);
        EXPECT_STREQ(lilv_node_as_uri(designation.get()), want.position);
    }

    Node inGroup(world_.uri(in));
    Node outGroup(world_.uri(out));
    EXPECT_TRUE(has(uri, LV2_PORT_GROUPS__mainInput, in));
    EXPECT_TRUE(has(uri, LV2_PORT_GROUPS__mainOutput, out));
    EXPECT_TRUE(has(inGroup.get(), kRdfType, LV2_PORT_GROUPS__StereoGroup));
    EXPECT_TRUE(has(inGroup.get(), kRdfType, LV2_PORT_GROUPS__InputGroup));
    EXPECT_TRUE(has(outGroup.get(), kRdfType, LV2_PORT_GROUPS__StereoGroup));
    EXPECT_TRUE(has(outGroup.get(), kRdfType, LV2_PORT_GROUPS__OutputGroup));
    EXPECT_TRUE(has(outGroup.get(), LV2_PORT_GROUPS__source, in));
    for (const LilvNode* group : {inGroup.get(), outGroup.get()}) {
        Node symbol(single(group, LV2_CORE__symbol));
        Node name(single(group, LV2_CORE__name));
        EXPECT_TRUE(symbol && name) << lilv_node_as_uri(group);
    }

    // Chosen and written down: not live (the output is the input's alone),
    // and the amount has no unit (0 to 1 is no percentage or factor).
    Node isLive(world_.uri(LV2_CORE__isLive));
    EXPECT_FALSE(lilv_plugin_has_feature(plugin(), isLive.get()));
    Node unit(world_.uri("http://lv2plug.in/ns/extensions/units#unit"));
    Node amountUnit(
        lilv_port_get(plugin(), lilv_plugin_get_port_by_index(plugin(), kAmount), unit.get()));
    EXPECT_FALSE(amountUnit);
}

// No feature the plug-in or its window names is deprecated in the LV2
// vocabulary Debian ships (ui:resize is, since LV2 1.18): the vocabulary's
// own bundles loaded beside ours.
TEST_F(Bundle, NamesNoDeprecatedFeature) {
    const struct {
        const char* bundle;
        const char* uri;
    } vocabularies[] = {
        {"core", LV2_CORE_URI},
        {"ui", LV2_UI_URI},
        {"options", LV2_OPTIONS_URI},
        {"urid", LV2_URID_URI},
    };
    for (const auto& vocabulary : vocabularies) {
        const std::string dir = std::string(LV2_VOCABULARY_DIR "/") + vocabulary.bundle + ".lv2/";
        Node bundle(lilv_new_file_uri(world_.get(), nullptr, dir.c_str()));
        lilv_world_load_bundle(world_.get(), bundle.get());
        Node uri(world_.uri(vocabulary.uri));
        lilv_world_load_resource(world_.get(), uri.get());
    }
    // The vocabulary is there: a term known to be deprecated reads so.
    Node deprecated(world_.uri("http://www.w3.org/2002/07/owl#deprecated"));
    Node yes(lilv_new_bool(world_.get(), true));
    Node resize(world_.uri(LV2_UI__resize));
    ASSERT_TRUE(lilv_world_ask(world_.get(), resize.get(), deprecated.get(), yes.get()));

    Node ui(world_.uri(kUiUri));
    lilv_world_load_resource(world_.get(), lilv_plugin_get_uri(plugin()));
    lilv_world_load_resource(world_.get(), ui.get());
    int named = 0;
    for (const LilvNode* subject : {lilv_plugin_get_uri(plugin()), ui.get()}) {
        for (const char* predicate : {LV2_CORE__optionalFeature, LV2_CORE__requiredFeature}) {
            Node p(world_.uri(predicate));
            LilvNodes* features = lilv_world_find_nodes(world_.get(), subject, p.get(), nullptr);
            LILV_FOREACH(nodes, i, features) {
                const LilvNode* feature = lilv_nodes_get(features, i);
                ++named;
                EXPECT_FALSE(lilv_world_ask(world_.get(), feature, deprecated.get(), yes.get()))
                    << lilv_node_as_uri(feature) << " is deprecated";
            }
            lilv_nodes_free(features);
        }
    }
    EXPECT_GE(named, 3) << "the features were not found";
}

// What saved sessions and presets are found by, written out here rather than
// read from ports.h: a change to any of these breaks every session saved with
// an earlier release, so it fails this test even when the bundle follows the
// table.
TEST(SavedSessions, FindThePlugInItsPortsAndItsPresetsByTheseNames) {
    const lv2test::World world;
    Node uri(world.uri("urn:orvelle:thudmore"));
    const LilvPlugin* plugin =
        lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world.get()), uri.get());
    ASSERT_NE(plugin, nullptr) << "no urn:orvelle:thudmore in " LV2_BUNDLE;

    struct Permanent {
        uint32_t index;
        const char* symbol;
        bool control;
        float minimum, maximum, defaultValue;
    };
    const Permanent ports[] = {
        {0, "in_l", false, 0, 0, 0},           {1, "in_r", false, 0, 0, 0},
        {2, "out_l", false, 0, 0, 0},          {3, "out_r", false, 0, 0, 0},
        {4, "amount", true, 0.0f, 1.0f, 0.5f}, {5, "power", true, 0.0f, 1.0f, 1.0f},
    };
    EXPECT_EQ(lilv_plugin_get_num_ports(plugin), 6u);
    for (const Permanent& want : ports) {
        SCOPED_TRACE(want.symbol);
        Node symbol(lilv_new_string(world.get(), want.symbol));
        const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, symbol.get());
        ASSERT_NE(port, nullptr) << "no port " << want.symbol;
        EXPECT_EQ(lilv_port_get_index(plugin, port), want.index);
        Node def, min, max;
        lilv_port_get_range(plugin, port, def.out(), min.out(), max.out());
        if (want.control) {
            expectNumber(def.get(), want.defaultValue, "default");
            expectNumber(min.get(), want.minimum, "minimum");
            expectNumber(max.get(), want.maximum, "maximum");
        }
    }

    Node presetClass(world.uri(LV2_PRESETS__Preset));
    LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass.get());
    EXPECT_EQ(lilv_nodes_size(presets), 3u);
    for (const char* want :
         {"urn:orvelle:thudmore#subtle-width", "urn:orvelle:thudmore#wide-doubling",
          "urn:orvelle:thudmore#full-effect"}) {
        Node preset(world.uri(want));
        EXPECT_TRUE(lilv_nodes_contains(presets, preset.get())) << "no preset " << want;
    }
    lilv_nodes_free(presets);
}

} // namespace

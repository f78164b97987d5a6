// The built bundle as lilv sees it, for the tests that load it: a world that
// holds that bundle alone, and the plug-in in it.
#pragma once

#include "ports.h"

#include <lilv/lilv.h>

#include <gtest/gtest.h>

#include <string>

namespace lv2test {

// A lilv node, freed at the end of its scope.
class Node {
  public:
    explicit Node(LilvNode* node = nullptr) : node_(node) {}
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node() { lilv_node_free(node_); }
    const LilvNode* get() const { return node_; }
    LilvNode** out() { return &node_; }
    explicit operator bool() const { return node_ != nullptr; }

  private:
    LilvNode* node_;
};

class World {
  public:
    World() : world_(lilv_world_new()) {
        Node bundle(lilv_new_file_uri(world_, nullptr, (std::string(LV2_BUNDLE) + "/").c_str()));
        lilv_world_load_bundle(world_, bundle.get());
        Node uri(lilv_new_uri(world_, thudmore_lv2::kPluginUri));
        plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri.get());
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;
    ~World() { lilv_world_free(world_); }

    LilvWorld* get() const { return world_; }
    // Null when the bundle does not describe the plug-in.
    const LilvPlugin* plugin() const { return plugin_; }
    LilvNode* uri(const char* text) const { return lilv_new_uri(world_, text); }

  private:
    LilvWorld* world_;
    const LilvPlugin* plugin_ = nullptr;
};

} // namespace lv2test

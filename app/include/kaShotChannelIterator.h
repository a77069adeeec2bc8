// Walks every channel of a shot, layer by layer in child order. A layer without channels is passed
// over, so the channels of later layers are still reached.
#pragma once
#include <cstdint>

#include "kaEventAccessor.h"

class kaShotChannelIterator {
public:
    explicit kaShotChannelIterator(const neEventAccessor& shot);
    // Moves to the next channel; only while valid.
    void Next();
    bool IsValid() const { return valid_; }
    int32_t LayerIndex() const { return layer_index_; }
    int32_t ChannelIndex() const { return channel_index_; }
    kaEventAccessor& Layer() { return layer_; }
    kaEventAccessor& Channel() { return channel_; }

private:
    void next_layer();

    const neEventAccessor* shot_;
    int32_t layer_index_ = 0;
    int32_t channel_index_ = 0;
    bool valid_ = false;
    kaEventAccessor layer_;
    kaEventAccessor channel_;
};

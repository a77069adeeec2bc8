// uIconGroups: the picture names of icon groups, read from the resource "icons.xml" on the first
// question. A group is an element (at any depth) with a "name"; its attributes name the pictures of
// the six states 'norm', 'over', 'down', 'dsbl', 'on..', 'off.' (states 0 to 5), and 'disA' is the
// opacity of the disabled state. Pictures themselves come from the resource picture provider
// (uResourcePictures, grPicture); the platform bitmaps of icons are made by the window system.
//
// Threads: any. The file is read once under the object's lock; afterwards the groups never change,
// so the names handed out stay valid for the object's life.
#pragma once
#include <atomic>
#include <mutex>

class uResources;
class yRecord;

class uIconGroups {
public:
    explicit uIconGroups(uResources* resources);
    ~uIconGroups();
    uIconGroups(const uIconGroups&) = delete;
    uIconGroups& operator=(const uIconGroups&) = delete;

    // The group's picture name for state 0-5 (any other value is taken as an attribute id), or def.
    const char* GetIconName(const char* group, long state, const char* def);
    float GetDisabledAlpha(const char* group, float def);

    // The state ids in index order.
    static constexpr uint32_t kStateIDs[6] = {'norm', 'over', 'down', 'dsbl', 'on..', 'off.'};

protected:
    const yRecord* find_by_name(const char* group);

private:
    const yRecord* groups();

    uResources* resources_;
    std::mutex lock_;
    std::atomic<yRecord*> groups_{nullptr};
};

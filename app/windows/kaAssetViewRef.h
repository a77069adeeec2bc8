// kaAssetViewRef: one view of a document's asset manager shared by the windows and grid sources
// that show it: {asset manager, view id, reference count}. Create makes the view with count 1;
// every further holder calls AddRef; the holder whose Release drops the count to 0 destroys the
// view (kaAssetManager::DestroyView) and deletes the reference.
//
// Threads: any; the count is atomic. The asset manager must outlive every reference.
#pragma once
#include <atomic>
#include <cstdint>

class kaAssetManager;

class kaAssetViewRef {
public:
    // A new view of assets with count 1; null when the view cannot be made.
    static kaAssetViewRef* Create(kaAssetManager* assets);

    kaAssetViewRef(const kaAssetViewRef&) = delete;
    kaAssetViewRef& operator=(const kaAssetViewRef&) = delete;

    // One more holder; returns this.
    kaAssetViewRef* AddRef();
    // One holder less; at 0 the view is destroyed and this deleted. The new count.
    int32_t Release();

    kaAssetManager* Assets() const { return assets_; }
    long ViewID() const { return view_id_; }
    int32_t Count() const { return count_.load(); }

private:
    kaAssetViewRef(kaAssetManager* assets, long view_id) : assets_(assets), view_id_(view_id) {}
    ~kaAssetViewRef() = default;

    kaAssetManager* assets_;
    long view_id_;
    std::atomic<int32_t> count_{1};
};

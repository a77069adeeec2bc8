#include "kaFilterImages.h"

#include <string>
#include <utility>
#include <vector>

#include "kaAssetManager.h"
#include "neFilterAccessor.h"
#include "neKeys.h"
#include "yCriticalRW.h"
#include "yRecord.h"
#include "yTable.h"

namespace {

// Image parameters of the tree, a record before its children.
std::vector<yRecord*> image_parameters(yRecord& tree) {
    std::vector<yRecord*> out;
    tree.Walk(
        [](yRecord& r, long, void* c) {
            if (r.AsUInt32(kneParamType, 0) == kneParamImage && r.ExistsID(kneParamValue))
                static_cast<std::vector<yRecord*>*>(c)->push_back(&r);
            return true;
        },
        &out, yRecord::kMaxTreeDepth);
    return out;
}

// The asset of that id when it lies below the asset root. Caller holds the table's lock.
const yRecord* asset_by_id(kaAssetManager& assets, long id) {
    if (id <= 0) return nullptr;
    const yRecord* r = assets.Table().GetRecord(id);
    for (const yRecord* p = r ? r->Parent() : nullptr; p; p = p->Parent())
        if (p->RecordID() == assets.AssetRootID()) return r->ExistsID(kkaAssetUnique) ? r : nullptr;
    return nullptr;
}

}  // namespace

void FilterImageIDsToUniqueNames(yRecord& filter_list, kaAssetManager& assets) {
    std::vector<yRecord*> params = image_parameters(filter_list);
    if (params.empty()) return;
    std::vector<std::pair<yRecord*, std::string>> names;
    {
        yAutoCriticalRead lock(&assets.Table().Lock());
        for (yRecord* p : params) {
            if (p->VariableTypeByID(kneParamValue) == yVarText) continue;
            // A gone asset saves no id: another run's asset may carry it.
            const yRecord* a = asset_by_id(assets, p->AsInt32(kneParamValue, 0));
            names.emplace_back(p, a ? a->AsCString(kkaAssetUnique, "") : "");
        }
    }
    for (auto& n : names) n.first->SetCString(kneParamValue, n.second.c_str(), 2);
}

void FilterUniqueNamesToImageIDs(yRecord& filter_list, kaAssetManager& assets) {
    for (yRecord* p : image_parameters(filter_list)) {
        // A number read from a file is an id of another run: it names no asset of this one.
        if (p->VariableTypeByID(kneParamValue) != yVarText) {
            p->SetInt32(kneParamValue, 0, 2);
            continue;
        }
        char buffer[64];
        const char* name = p->AsCString(kneParamValue, nullptr, &buffer);
        if (!name || !*name) continue;
        const long id = assets.FindAssetByUniqueName(name);
        if (id > 0) p->SetInt32(kneParamValue, int32_t(id), 2);
    }
}

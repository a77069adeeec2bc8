// Image parameters of filter lists (and transition records) between asset ids, as they are in
// memory, and asset unique names, as they are in a saved document. Every record of the tree with
// 'ptyp' = 'imag' is an image parameter; its 'valu' is converted.
//
// Threads: any; the asset table's read lock is taken inside. The caller holds the lock of the
// record's owner (a theater's lock may come first).
#pragma once

class kaAssetManager;
class yRecord;

// 'valu' ids of existing assets become their unique names (text); ids of missing assets become the
// empty name.
void FilterImageIDsToUniqueNames(yRecord& filter_list, kaAssetManager& assets);
// 'valu' texts naming an asset (any depth below the asset root) become its id (int32); other texts
// stay; numbers (ids of another run) become 0.
void FilterUniqueNamesToImageIDs(yRecord& filter_list, kaAssetManager& assets);

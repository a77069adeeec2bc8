// nuMeshObject: the object whose geometry comes from a LightWave object file. LoadObject reads the
// file, triangulates every polygon (fan) into its surface, fills the materials, registers the still
// images with the texture manager and prepares the surfaces for drawing.
//
// Threads: render thread only (or any one thread before the object is shared).
#pragma once
#include "nuObject.h"

class nuTextureManager;

class nuMeshObject : public nuObject {
public:
    nuMeshObject(const char* name, nuTextureManager* textures);
    ~nuMeshObject() override;

    // True when the object has surfaces (loaded now or before); false when the file cannot be
    // read as a LightWave object (the object stays empty). Files open only when regular.
    bool LoadObject(const char* path, long handedness) override;
    long SurfaceCount() override { return count_; }
    nu_surface* SurfaceAt(long index) override;
    // Computed on the first call, kept afterwards.
    void GetBoundingBox(nu_vector3& min, nu_vector3& max) override;

private:
    nu_surface* surfaces_ = nullptr;
    long count_ = 0;
    nuTextureManager* textures_;   // not owned
    nu_vector3 box_min_{}, box_max_{};
    bool box_known_ = false;
};

// LightWave object files (LWO2 and LWOB forms) read into plain records.
// A read builds a whole object_file or nothing; the caller copies what it needs and frees it with
// free_object_file. Each read uses its own reader state: reads may run on several threads at once.
// Object files are outside input: every index the file gives is checked against its own tables,
// and a file that points outside them is refused.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lwEnvelope.h"

struct object_surface;
struct vertex_map;

// ---- surfaces, textures, clips ----

struct enveloped_value {
    float val;
    int32_t eindex;   // envelope index, 0 for none
};

struct surface_texture;

struct enveloped_texture_value {
    float val;
    int32_t eindex;
    surface_texture* tex;   // ordered by ordinal
};

struct texture_mapping {
    float size[3];
    int32_t size_env;
    float centre[3];
    int32_t centre_env;
    float rotate[3];
    int32_t rotate_env;
    float falloff[3];
    int32_t falloff_env;
    int32_t fall_type;
    char* ref_object;
    int32_t coord_sys;
};

struct texture_image_map {
    int32_t cindex;        // clip index
    int32_t projection;    // 0 planar, 1 cylindrical, 2 spherical, 3 cubic, 4 front (LWOB); as given (LWO2)
    char* vmap_name;
    int32_t axis;
    int32_t wrapw_type, wraph_type;
    enveloped_value wrapw, wraph;
    float aa_strength;
    int32_t aas_flags;
    int32_t pblend;
    enveloped_value stck;
    enveloped_value amplitude;
};

struct texture_procedural {
    int32_t axis;
    float value[3];
    char* name;
    void* data;
    int32_t data_size;
};

struct gradient_key {
    float value;
    float rgba[4];
};

struct texture_gradient {
    char* paramname;
    char* itemname;
    float start, end;
    int32_t repeat;
    gradient_key* key;
    int32_t nkeys;      // from the FKEY size
    int16_t* ikey;
    int32_t nikeys;     // from the IKEY size
};

struct surface_texture {
    surface_texture* next;
    surface_texture* prev;
    char* ord;
    uint32_t type;      // 'IMAP', 'PROC', 'GRAD'
    uint32_t chan;
    enveloped_value opacity;
    int16_t opac_type;
    int16_t enabled;
    int16_t negative;
    int16_t axis;
    texture_image_map imap;       // used when type is 'IMAP'
    texture_procedural proc;      // 'PROC'
    texture_gradient grad;        // 'GRAD'
    texture_mapping tmap;
};

struct surface_colour {
    float rgb[3];
    int32_t eindex;
    surface_texture* tex;
};

struct surface_reflection {
    enveloped_texture_value val;
    int32_t options;
    int32_t cindex;
    float seam_angle;
};

struct surface_line {
    int16_t enabled;
    int16_t flags;
    enveloped_value size;
};

struct object_surface {
    object_surface* next;
    object_surface* prev;
    char* name;
    char* srcname;
    surface_colour color;
    enveloped_texture_value luminosity, diffuse, specularity, glossiness;
    surface_reflection reflection;
    surface_reflection transparency;
    enveloped_texture_value eta, translucency, bump;
    float smooth;        // smoothing angle, radians
    int32_t sideflags;   // 1 front only, 3 double-sided
    float alpha;
    int32_t alpha_mode;
    enveloped_value color_hilite, color_filter, add_trans, dif_sharp, glow;
    surface_line line;
    object_plugin* shader;
    int32_t nshaders;
};

struct clip_still { char* name; };
struct clip_sequence {
    char* prefix;
    char* suffix;
    int32_t digits, flags, offset, start, end;
};
struct clip_anim {
    char* name;
    char* server;
    void* data;
    int32_t data_size;
};
struct clip_xref {
    char* string;
    int32_t index;
};
struct clip_cycle {
    char* name;
    int32_t lo, hi;
};

struct object_clip {
    object_clip* next;
    object_clip* prev;
    int32_t index;
    uint32_t type;       // 'STIL', 'ISEQ', 'ANIM', 'XREF', 'STCC'
    clip_still still;
    clip_sequence seq;
    clip_anim anim;
    clip_xref xref;
    clip_cycle cycle;
    float start_time, duration, frame_rate;
    enveloped_value contrast, brightness, saturation, hue, gamma;
    int32_t negative;
    object_plugin* ifilter;
    int32_t nifilters;
    object_plugin* pfilter;
    int32_t npfilters;
};

// ---- geometry ----

struct vmap_link {
    vertex_map* vmap;
    int32_t index;     // entry within the map
};

struct object_point {
    float pos[3];
    int32_t npols;
    int32_t* pol;      // polygons of the layer that use the point
    int32_t nvmaps;
    vmap_link* vm;
};

struct polygon_vertex {
    int32_t index;     // point index within the layer
    float norm[3];
    int32_t nvmaps;
    vmap_link* vm;
};

struct object_polygon {
    int32_t tag;             // surface tag number (while reading)
    object_surface* surf;    // resolved surface; never null after a successful read
    int32_t part;
    int32_t smoothgrp;
    int32_t flags;           // top six bits of the LWO2 vertex-count word
    uint32_t type;           // 'FACE', 'CURV', 'PTCH', ...
    float norm[3];
    int32_t nverts;
    polygon_vertex* v;       // into the layer's vertex array
};

struct point_list {
    int32_t count;
    int32_t offset;
    object_point* pt;
};

struct polygon_list {
    int32_t count;
    int32_t offset;
    int32_t vcount;
    int32_t voffset;
    object_polygon* pol;
    polygon_vertex* vert;    // vcount vertices, shared by the polygons
};

struct vertex_map {
    vertex_map* next;
    vertex_map* prev;
    char* name;
    uint32_t type;
    int32_t dim;
    int32_t nverts;
    int32_t perpoly;      // 1 for VMAD
    int32_t* vindex;      // point indices
    int32_t* pindex;      // polygon indices (per-polygon maps only)
    float* val;           // dim floats per entry
};

struct object_layer {
    object_layer* next;
    object_layer* prev;
    char* name;
    int32_t index;
    int32_t parent;
    int32_t flags;
    float pivot[3];
    float bbox[6];        // min x, y, z, max x, y, z
    point_list point;
    polygon_list polygon;
    int32_t nvmaps;
    vertex_map* vmap;
};

struct tag_list {
    int32_t count;
    int32_t offset;
    char** tag;
};

struct object_file {
    object_layer* layer;
    object_envelope* env;
    object_clip* clip;
    object_surface* surf;
    tag_list taglist;
    int32_t nlayers;
    int32_t nenvs;
    int32_t nclips;
    int32_t nsurfs;
};

// Reads an LWO2 or LWOB file. On failure returns null and, when given, sets *fail_code to the
// code of the chunk being read and *fail_pos to the position reached (12 for a file that is not a
// LightWave object). Files larger than lwMaxObjectFileSize are refused.
object_file* read_object_file(const char* path, uint32_t* fail_code, long* fail_pos);

// Reads an LWOB file only.
object_file* read_lwob_object(const char* path, uint32_t* fail_code, long* fail_pos);

// Reads an object held in memory (same results as the file form; positions are offsets).
object_file* read_object_memory(const void* data, size_t size, uint32_t* fail_code, long* fail_pos);

// Frees the object and everything it owns. Null is ignored.
void free_object_file(object_file* object);

// A surface with the defaults of a new surface, named as given (null name allowed).
object_surface* new_default_surface(const char* name);
void free_surface(object_surface* surface);
void free_clip(object_clip* clip);
void free_texture(surface_texture* texture);

constexpr size_t lwMaxObjectFileSize = size_t(1) << 30;

// Every record key of the engine's theater, with the readable name under which it is written to
// documents. The names are part of the document format: never change one once it has shipped.
// neRegisterKeyNames() enters them all into the process-wide yStringID registry; it runs once
// (any thread, any number of calls) and the theater calls it when it is built.
#pragma once
#include <cstdint>

enum : uint32_t {
    // Events.
    kneEventType = 'rety',          // int32: 1 source, 2 container, 3 transition, 4 layer, 5 placeholder, 7 chroma key
    kneZOrder = 'rzor',             // int32: siblings draw back to front by ascending z-order
    kneUniqueID = 'runi',           // text
    kneChromaKeyID = 'rcid',        // int32: id of the chroma key configuration record
    kneSourceID = 'rsid',           // int32: renderer (track) id, or asset id on a channel
    kneActionTime = 'ract',         // int64 theater units: start of the running action, 0 none
    kneActionDuration = 'radu',     // int64 theater units: local end of the action (0 unbounded)
    kneActionFlags = 'rafl',        // int32: flags of the running action
    kneDefaultActionFlags = 'rdaf', // int32
    kneEndActionFlags = 'reaf',     // int32
    knePlayFlags = 'rpfl',          // int32: flags a run action uses
    knePlayHead = 'rphd',           // int64 theater units: local time the action starts from
    kneMediaIn = 'rmin',            // int64 theater units
    kneMediaOut = 'rmou',           // int64 theater units (0: the media's end)
    kneMediaType = 'rmdt',          // four-character code: 'vido', 'audo', ...
    kneChannelID = 'rchn',          // int32
    kneSceneID = 'rscn',            // int32
    kneLinkedTo = 'rlnk',           // int32: event a placeholder stands for
    kneAssociated = 'rass',         // text: ids of the events a transition runs between, "id,id,..."
    kneTransitionAsset = 'rsci',    // int32
    kneTransitionRestarts = 'rtsd', // int32
    kneMarkerIndex = 'rmak',        // int32
    kneMediaLengthLow = 'rmph',     // int32
    kneTimestamp = 'time',          // int32: raised after every change that must be redrawn
    kneInvisible = 'rvis',          // bool: the event draws nothing
    kneContainerKind = 'rcnt',      // four-character code of the theater's own containers
    kneAttachment = 'ratt',         // four-character code: the record is data of its parent event, not an event
    kneConfigName = 'rcfn',         // text: name of a shared configuration record

    // Settings stored on events.
    knePosUser = 'rpUp',            // float point: user centre, frame fractions from the centre
    knePosRotation = 'rpRt',        // float point: rotation about x and y, degrees
    knePosRotationZ = 'rpRz',       // float: rotation in the frame's plane, degrees
    knePosScale = 'rpSc',           // float point: user scale
    knePosCrop = 'rpCr',            // rect: source pixels cut from left, top, right, bottom
    knePosOpacity = 'rpTr',         // float 0..1: 1 opaque
    knePosDrawMode = 'rpDm',        // int32: 2 tiled, 3 single
    knePosRespectAspect = 'rpRa',   // bool
    knePosActualCentre = 'rpAp',    // float point: placed centre, frame fractions from the centre
    knePosActualSize = 'rpAs',      // float point: placed size, frame fractions
    kneBuildInOut = 'nuBl',         // rect: in direction, out direction, in effects, out effects
    kneBorder = 'nuBD',             // int32: asset id of the border picture
    kneAudioVolume = 'raVl',        // float: linear volume, 1 unity
    kneAudioMute = 'raMu',          // bool
    kneAudioPan = 'raPn',           // float -1 left .. 1 right
    kneFilterSelected = 'sele',     // int32 on a filter list: selected filter, -1 none
    kneFilterType = 'type',         // text on a filter: its type name
    kneFilterDisplayName = 'name',  // text on a filter
    kneParamName = 'pnam',          // text on a parameter
    kneParamType = 'ptyp',          // four-character code: 'flot', 'imag', 'vec4'
    kneParamValue = 'valu',         // the value (float, asset id, or "x,y,z,w")

    // Chroma key configurations.
    kneCKActive = 'ckAc',
    kneCKCb = 'ckCb',
    kneCKCr = 'ckCr',
    kneCKCutoff = 'ckCo',
    kneCKBlackClip = 'ckBc',
    kneCKLowThreshold = 'ckLo',
    kneCKHighThreshold = 'ckHi',
    kneCKEncoding = 'ckEn',
    kneCKEncodingWidth = 'ckEw',
    kneCKAutoConfigure = 'ckAu',
    kneCKUserKeyColor = 'ckUg',
    kneCKConfigured = 'ckCf',
};

// Attachment kinds ('ratt'): records kept as children of an event that are its data.
enum : uint32_t {
    kneAttachVeil = 'veil',
    kneAttachFilterList = 'filt',
    kneAttachTransition = 'trns',
};

// Theater containers ('rcnt').
enum : uint32_t {
    kneContainerArchive = 'arch',
    kneContainerLive = 'live',
    kneContainerAux = 'aux ',
    kneContainerShared = 'shrd',
};

struct neKeyName {
    uint32_t id;
    const char* name;
};

// The table of every key and its name, ending with {0, nullptr}.
const neKeyName* neKeyNames();
// Registers the table once. 0, or -1 when a name was already taken by another id (trace line).
long neRegisterKeyNames();

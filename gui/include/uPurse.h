// uPurse: the bag of shared services handed to every view, sash, glass and drawer factory. It only
// borrows: the application owns every member and outlives every bag it hands out.
#pragma once

class uResources;
class uGridDrawCellManager;
class grFontManager;
class uIconGroups;
class uTrackingState;
class grPictureProvider;

class uPurse {
public:
    uPurse(uResources* resources, uGridDrawCellManager* draw_cells, grFontManager* fonts, uIconGroups* icons,
           uTrackingState* tracking, grPictureProvider* pictures)
        : icons_(icons),
          resources_(resources),
          draw_cells_(draw_cells),
          fonts_(fonts),
          tracking_(tracking),
          pictures_(pictures) {}

    uIconGroups* IconGroups() const { return icons_; }
    uResources* Resources() const { return resources_; }
    uGridDrawCellManager* GridDrawCellManager() const { return draw_cells_; }
    grFontManager* FontManager() const { return fonts_; }
    uTrackingState* TrackingState() const { return tracking_; }
    grPictureProvider* PictureProvider() const { return pictures_; }

private:
    uIconGroups* icons_;
    uResources* resources_;
    uGridDrawCellManager* draw_cells_;
    grFontManager* fonts_;
    uTrackingState* tracking_;
    grPictureProvider* pictures_;
};

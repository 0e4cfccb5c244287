// The album's picture on the player's screen: found for each song (its own
// tags first, then an image file of its directory), decoded small, kept in
// the screen's format while the directory's songs play on, and drawn in a box
// right of the player's texts.
#ifndef MINI_COVER_H
#define MINI_COVER_H

#include <SDL.h>

// The box, right of the texts and above the time line. Font 0's cells are 8
// pixels: texts from x 16 stop at 20 cells (a line may end one cell past its
// limit with a two-cell character), 8 pixels short of the box.
#define COVER_BOX_X      192
#define COVER_BOX_Y      32
#define COVER_BOX_SIDE   120
#define COVER_TEXT_CELLS 20    // the player's texts' width limit beside the box

void cover_song(const char *song_path, const SDL_PixelFormat *screen);  // finds the song's picture; none shown when it has none or it cannot be read
int  cover_shown(void);               // 1 while the current song shows a picture
void cover_draw(SDL_Surface *s);      // the picture in the box; nothing when none is shown
void cover_song_end(void);            // the song ended: nothing shown, the picture still kept for the next song

#endif

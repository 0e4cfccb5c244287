// The one way a frame reaches the screen. It is a file of its own so that a
// test or a benchmark can link its own gui_flip to see every frame, in a
// static build too, where SDL_Flip itself cannot be wrapped.
#include "mini_gui.h"

int gui_flip(SDL_Surface *s)
{
    return SDL_Flip(s);
}

#!/bin/sh
# Starts the program from its own folder, where it finds res/ and keeps its
# settings and its database. The framebuffer needs no mouse.
cd "$(dirname "$0")" || exit 1
SDL_NOMOUSE=1
export SDL_NOMOUSE
exec ./vesktrob "$@"

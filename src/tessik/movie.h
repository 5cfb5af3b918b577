// movie.h - the movie mode: `tessik --movie FILE` lists every atom container
// inside a movie; with --extract=DIR it saves each as a settings file.
#ifndef TESSIK_MOVIE_H
#define TESSIK_MOVIE_H

// Runs the mode on the movie at `path` with the command line's options and
// gives the exit status: 0 when the movie is sound and every container in
// it listed (or was saved) cleanly, 1 otherwise.
int movie_mode(int argc, char *argv[], const char *path);

#endif

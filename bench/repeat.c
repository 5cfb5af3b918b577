/* repeat.c - runs a command N times, one after the other, each with this
 * process's standard streams: a whole-process loop that costs only a fork,
 * an exec and a wait per run, the same for every command it is given.
 *
 * usage: repeat N COMMAND [ARG...]
 * Exits 1 as soon as a run fails to start or exits with a status other
 * than 0 (the status and run are printed on standard error). */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
    char *end = NULL;
    const long runs = argc >= 3 ? strtol(argv[1], &end, 10) : 0;
    if (argc < 3 || *end != '\0' || runs < 1) {
        fprintf(stderr, "usage: repeat N COMMAND [ARG...]\n");
        return 1;
    }
    for (long i = 0; i < runs; ++i) {
        const pid_t pid = fork();
        if (pid < 0) {
            perror("fork");
            return 1;
        }
        if (pid == 0) {
            execvp(argv[2], argv + 2);
            perror(argv[2]);
            _exit(127);
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) {
            perror("waitpid");
            return 1;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "repeat: run %ld of %s ended with status %d\n", i + 1, argv[2], status);
            return 1;
        }
    }
    return 0;
}

/* The least a host can do that reads and writes sound files with libsndfile
 * and keeps module code out of its own process: it forks a child that only
 * loads the module and finds its entry point, and meanwhile copies the input
 * to the output through libsndfile, float by float. No plug-in is created,
 * nothing is filtered, nothing passes between the two processes. Without a
 * module it only copies. compare_startup.sh times it beside ovmhost and sox.
 *
 *   bench_startup_floor IN OUT [MODULE]
 */
#include <dlfcn.h>
#include <sndfile.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: bench_startup_floor IN OUT [MODULE]\n");
        return 2;
    }
    pid_t child = -1;
    if (argc == 4) {
        child = fork();
        if (child < 0) {
            perror("bench_startup_floor: fork");
            return 1;
        }
        if (child == 0) {
            void* module = dlopen(argv[3], RTLD_NOW | RTLD_LOCAL);
            _exit(module && dlsym(module, "MP_GetFactory") ? 0 : 1);
        }
    }
    SF_INFO info = {0};
    SNDFILE* in = sf_open(argv[1], SFM_READ, &info);
    SNDFILE* out = in ? sf_open(argv[2], SFM_WRITE, &info) : NULL;
    int failed = !in || !out;
    if (failed) fprintf(stderr, "bench_startup_floor: %s\n", sf_strerror(in ? out : NULL));
    float frames[4096];
    sf_count_t got;
    while (!failed && (got = sf_readf_float(in, frames, 4096 / info.channels)) > 0)
        failed = sf_writef_float(out, frames, got) != got;
    if (out && sf_close(out) != 0) failed = 1;
    if (in) sf_close(in);
    if (child > 0) {
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "bench_startup_floor: the child could not load %s\n", argv[3]);
            failed = 1;
        }
    }
    return failed;
}

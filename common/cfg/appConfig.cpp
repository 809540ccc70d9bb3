// appConfig.cpp - the configuration step of initialisation: the directory
// notices, the search, the read, the "Using config file" notice, the
// settings applied, the list freed. The search is cfgSearch.cpp's, the
// reader cfgReader.cpp's, the list cfgList.cpp's and the settings
// cfgApply.cpp's.
#include "appConfig.h"

#include <cstdio>
#include <cstring>

#include "../os/zbos.h"
#include "../trace/appTrace.h"
#include "cfgParts.h"

using namespace cfgu;

// ---------------------------------------------------------------- configuration step

int cfgu_configure(trace_context *ctx, const char *name, const cfgu_observer *obs, cfgu_extras *extras) {
    // The call site is the entry point's, whose step this is: the record's
    // stable name for it, kept whatever this function is called.
    static const char kFn[] = "zbtrace_set_config_info";
    // One reading of the working directory serves the notice, the search
    // and the trace file path alike.
    const work_dir wd;
    utrace_log_message(ctx, __LINE__, UTRACE_SRC_ZBTRACE, kFn, 400, "Installation dir : %s\n", zbos_install_dir());
    utrace_log_message(ctx, __LINE__, UTRACE_SRC_ZBTRACE, kFn, 400, "Working dir      : %s\n", wd.text());

    name_value_list list = {0, CFGU_LIST_CAPACITY, CFGU_LIST_GROW_BY, sizeof(name_value_entry), nullptr};
    const std::size_t bytes = static_cast<std::size_t>(list.capacity * list.entry_size);
    list.items = static_cast<name_value_entry *>(cfgu_alloc(bytes));
    if (list.items == nullptr) {
        std::fprintf(stderr, "Unable to allocate memory for size %u\n", static_cast<unsigned>(bytes));
        cfgu_exit_out_of_memory();
    }
    std::memset(list.items, 0, bytes);

    char path[UTRACE_PATH_MAX + 1] = {};
    std::FILE *found = nullptr;
    const install_dir_utf8 dir;
    search(ctx, wd.utf8(), dir.text(), name, path, obs, &found);

    int result = 1;
    if (found == nullptr) {
        // Nothing found: the reader's report for "", then the step's own.
        unable_to_open(ctx, path);
        utrace_log_message(ctx, __LINE__, UTRACE_SRC_ZBTRACE, kFn, 700, "Unable to open %s\n", path);
    } else {
        const file_text text = read_stream(ctx, path, found, &list, obs);
        if (!ctx->config_notice_off)
            utrace_log_message(ctx, __LINE__, UTRACE_SRC_ZBTRACE, kFn, 0, "Using config file: %s\n", path);
        apply_list(ctx, &list, obs, wd, text, extras);
        result = 0;
    }
    cfgu_free_name_value_list(&list);
    cfgu_release(list.items);
    return result;
}

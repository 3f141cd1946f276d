/*
 * Builds the closures that a worker later runs with its WorkerTask. Arguments are moved into
 * shared storage, so copies of a closure share one record or file list. Log output goes to the
 * task's listener, and an abort reaches the running work through a callback or the task's run
 * flag.
 */
#include "velmora/jobs/worker_jobs.h"

#include <memory>
#include <utility>

#include "common/run_process.h"
#include "velmora/jobs/job_runner.h"

namespace velmora {

Worker::Job FileJob(JobRecord record) {
    auto job = std::make_shared<JobRecord>(std::move(record));
    return [job](WorkerTask& task) {
        JobRunner runner(*job);
        // Declared after runner and so destroyed before it, because the callback keeps a reference
        // to runner.
        auto stop = task.OnAbort([&runner] { runner.Stop(); });
        runner.Run(1, [&task](size_t) -> JobReport* { return &task.listener(); }, nullptr);
    };
}

Worker::Job EditKeyFilesJob(std::vector<std::string> keyFiles, std::filesystem::path editor) {
    auto files = std::make_shared<std::vector<std::string>>(std::move(keyFiles));
    return [files, editor](WorkerTask& task) {
        Trace log(&task.listener());
        for (const std::string& file : *files) {
            // Tested between files; during an edit the run flag in the options carries the abort.
            if (task.aborted()) break;
            log.Print("\nEditing: %s\n", file.c_str());
            if (editor.empty()) {
                log.Print("ERROR: cannot find quillcut, the cut editor; it is installed beside velmora\n");
            } else {
                ProcessOptions options;
                options.searchPath = false;
                options.running = &task.running();
                options.outputLimit = 1 << 20;
                // What the editor prints (its errors) shows in the log.
                options.onLine = [&log](size_t, OutputStream, std::string_view line) {
                    log.Text(std::string(line) + "\n");
                };
                ProcessResult r = RunProcess({editor.string(), file}, options);
                if (!r.started) log.Print("ERROR: %s: %s\n", editor.c_str(), r.error.c_str());
            }
            // Logged for a missing editor or failed start too, and the loop goes on.
            log.Print("Done editing '%s'...\n", file.c_str());
        }
    };
}

}  // namespace velmora

// The import command and its file selection and options panel.
#ifndef TAMRELIN_PLUGIN_H
#define TAMRELIN_PLUGIN_H

#include <stdint.h>

#include "model/import_context.h"

// What activate_import gives the host.
enum CommandStatus : int32_t { STATUS_HANDLED = 0, STATUS_NO_SERVICE = 2 };

#define FILE_BUFFER_LENGTH 264
#define PANEL_READ_LENGTH 63

// The requester's directory: written only by the host, lives load to unload.
extern char last_directory[FILE_BUFFER_LENGTH];

extern const char TITLE_UTF8[];
extern const char TITLE_SHIFT_JIS[];

struct PanelUserData {
    PanelControl** controls;
    int32_t centre_x;
    int32_t centre_y;
};

extern "C" {
void* module_startup(void);
void module_shutdown(void* startup_value);
int32_t activate_import(int32_t version, GlobalLookup global, void* local, void* server_data);
}

// Both return 0 to go on, non-zero when the command ends (with status 0).
int32_t select_x_file(GlobalLookup global, FileRequestFunc request, MessageService* messages,
                      char* x_file_name, char* x_file_path);
int32_t check_x_extension(const char* path);
int32_t run_options_panel(GlobalLookup global, ImportContext* ctx, const char* x_file_name,
                          const char* directory);

void desktop_centre(int32_t* centre);
void on_panel_place(void* panel, void* user_data);
int32_t on_panel_key(void* panel, void* user_data, int32_t key_code);

#endif

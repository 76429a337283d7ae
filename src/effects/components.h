// Having a self-registering component remove its registrations before its file goes.
#ifndef DRAVELIX_EFFECTS_COMPONENTS_H
#define DRAVELIX_EFFECTS_COMPONENTS_H

// Unregisters the component: through the platform's registration tool where the platform
// has it as a separate program (Vista and later), otherwise, or when the tool cannot be
// started, by calling its DllUnregisterServer in this process, guarded so that an
// exception in the component ends only that call. Logs the tool it started and the
// outcome.
void unregisterComServer(const char* path);

#endif

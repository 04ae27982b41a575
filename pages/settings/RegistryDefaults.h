#pragma once

// Writes the controller's default registry set (start-up programs, wallpaper,
// font links, web and FTP folders, display): each key is opened, never
// created, and a key that cannot be opened loses only its own values.
void WriteRegistryDefaults();

#pragma once

class QWidget;
struct AppServices;

// "화면캡처": asks where to save, then writes the map view as the screen shows it (other
// windows over it included) as an image file. With `pane` given and shown, the picture
// stretches to that pane's bottom-right corner (the profile pane under the map).
void capture_screen(AppServices& services, const QWidget* pane);

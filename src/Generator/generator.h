#ifndef GENERATOR_H
#define GENERATOR_H

#include "mode.h"

class SignalgeneratorWidget;

// Signal-generator mode: one frequency, level and port, sent on every change.
class Generator : public Mode
{
public:
    explicit Generator(AppWindow *window);

    void initializeDevice() override;

private:
    void updateDevice();

    SignalgeneratorWidget *central;
};

#endif // GENERATOR_H

#pragma once
#include "base/paths.h"
#include <QImage>

#pragma once
// The 13 band names in band order, as the device's band table gives them;
// they are also the default band captions of the settings.
#include <QString>
#include <array>

inline std::array<QString, 13> DefaultBandCaptions() {
  return {"GSM850",
          "LTE800-B20",
          "EGSM900",
          "WCDMA900-B8 / LTE900-B8",
          "DCS1800",
          "WCDMA1800-B3 / LTE1800-B3",
          "PCS1900",
          "DECT",
          "WCDMA2100-B1 / LTE2100-B1",
          "WiFi / Bluetooth",
          "LTE2600-B7",
          "FM",
          "LTE450"};
}

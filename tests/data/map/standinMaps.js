// A stand-in for the map service's script interface: records the centres set.
window.standinCalls = [];
var google = { maps: {
  MapTypeId: { ROADMAP: "roadmap", SATELLITE: "satellite", HYBRID: "hybrid" },
  MapTypeControlStyle: { HORIZONTAL_BAR: 1 },
  ControlPosition: { TOP_RIGHT: 3 },
  LatLng: function (lat, lng) { this.lat = lat; this.lng = lng; },
  Map: function (element, options) {
    this.setCenter = function (p) { window.standinCalls.push([p.lat, p.lng]); };
  },
  Marker: function () { this.setPosition = function () {}; },
  InfoWindow: function () {},
  event: { addListenerOnce: function () {} }
} };
google.maps.InfoWindow.prototype.open = function () {};
window.standinKey = (function () {
  var src = document.currentScript ? document.currentScript.src : "";
  var m = /[?&]key=([^&]*)/.exec(src);
  return m ? m[1] : null;
})();

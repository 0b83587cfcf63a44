% examples/live_view.m headless in Octave: a bounded number of frames on a block filled by the
% bridge's writer, the last frame saved as a PNG that must exist and not be empty. What the
% figure shows is checked as a person would see it: the newest IMU values, then the newest
% points, drawn and inside the axis limits, and no error printed on the way.
1;

addpath(getenv('KESTO_MEX_DIR'));
addpath(fileparts(mfilename('fullpath')));  % test_check, test_fill, test_shows
warning('off', 'Octave:gnuplot-graphics');
graphics_toolkit('gnuplot');  % renders without a display
set(0, 'DefaultFigureVisible', 'off');

live_view_png = fullfile(pwd, 'live_view.png');
live_view_frames = 3;
live_view_period = 0;
% The block holds the packet that came last: an IMU packet first, then a point packet.
test_fill('unlink');
for kind = {'v5-imu', 'v5-points'}
  if strcmp(kind{1}, 'v5-imu')
    test_fill('v5-imu');
  else
    test_fill('v5-points', '1');
  end
  if exist(live_view_png, 'file'), delete(live_view_png); end
  output = evalc('run(fullfile(getenv(''KESTO_EXAMPLES_DIR''), ''live_view.m''))');
  % Octave prints an error in a graphics callback and goes on; it shows only in the output.
  test_check(isempty(strfind(output, 'error:')), ['no error while drawing, but: ' output]);
  test_check(frame == 3, sprintf('three frames shown, not %d', frame));
  png = dir(live_view_png);
  test_check(numel(png) == 1 && png.bytes > 0, 'the PNG exists and is not empty');
  if strcmp(kind{1}, 'v5-imu')
    test_check(isequal(single(imu), single([0.5 -1.25 3.75 100 -0.015625 9.80665])), ...
               'the IMU values are read');
    test_shows(imu_axes, [], imu, [], 'the IMU values');
  else
    test_check(isequal(points, data(:, 3:98)) && point_type == 1, 'the newest point records are shown');
    test_shows(cloud_axes, points(1, :), points(2, :), points(3, :), 'the points');
  end
  close all;
end
evalc('clear lidartap5');
test_fill('unlink');
disp('live_view_octave_test: all checks passed');
